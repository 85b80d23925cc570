import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { InstructionsView } from "./InstructionsView";

afterEach(cleanup);

const doc = (...content: unknown[]) => JSON.stringify({ type: "doc", content });
const text = (value: string, ...marks: string[]) => ({
  type: "text",
  text: value,
  marks: marks.map((type) => ({ type })),
});
const para = (...content: unknown[]) => ({ type: "paragraph", content });

/** The markup the view renders inside its body. */
function shown(json: string): string {
  const { container } = render(<InstructionsView json={json} />);
  return container.querySelector(".task-body")?.innerHTML ?? `(empty) ${container.textContent}`;
}

describe("InstructionsView", () => {
  it.each([
    ["not JSON", "{"],
    ["no content", JSON.stringify({ type: "doc" })],
    ["an empty content list", doc()],
    ["a root that is no object", "42"],
    ["null", "null"],
  ])("says the assignment has no description for %s", (_, json) => {
    expect(shown(json)).toBe("(empty) This assignment came without a description.");
  });

  it.each([
    ["a heading without a level", { type: "heading", content: [text("A")] }, "<h3>A</h3>"],
    ["a heading of level null", { type: "heading", attrs: { level: null }, content: [text("A")] }, "<h3>A</h3>"],
    ["a heading of level 1", { type: "heading", attrs: { level: 1 }, content: [text("A")] }, "<h3>A</h3>"],
    ["a heading of level 3", { type: "heading", attrs: { level: 3 }, content: [text("A")] }, "<h4>A</h4>"],
    ["a heading of level '2'", { type: "heading", attrs: { level: "2" }, content: [text("A")] }, "<h3>A</h3>"],
    ["a heading of level 'big'", { type: "heading", attrs: { level: "big" }, content: [text("A")] }, "<h4>A</h4>"],
    [
      "a bullet list whose items hold blocks",
      { type: "bulletList", content: [{ type: "listItem", content: [para(text("one"))] }] },
      "<ul><li><p>one</p></li></ul>",
    ],
    [
      "an ordered list that asks to start at 5",
      { type: "orderedList", attrs: { start: 5 }, content: [{ type: "listItem", content: [para(text("x"))] }] },
      '<ol start="1"><li><p>x</p></li></ol>',
    ],
    ["a code block", { type: "codeBlock", content: [text("print(1)\nprint(2)")] }, "<pre>print(1)\nprint(2)</pre>"],
    ["a quotation", { type: "blockquote", content: [para(text("q"))] }, "<blockquote><p>q</p></blockquote>"],
    ["a rule", { type: "horizontalRule" }, "<hr>"],
    ["an unknown block", { type: "callout", content: [text("c")] }, "<p>c</p>"],
    ["a paragraph without content", { type: "paragraph" }, "<p></p>"],
    ["bold, then code", para(text("x", "bold", "code")), "<p><code><strong>x</strong></code></p>"],
    ["strong, em and an unknown mark", para(text("x", "strong", "link", "em")), "<p><em><strong>x</strong></em></p>"],
    ["italic", para(text("x", "italic")), "<p><em>x</em></p>"],
    ["a text node without text", para({ type: "text" }), "<p></p>"],
    ["a hard break between texts", para(text("a"), { type: "hardBreak" }, text("b")), "<p>ab</p>"],
    ["an inline node's own children", para({ type: "mention", content: [text("@ana")] }), "<p>@ana</p>"],
  ])("shows %s", (_, block, html) => {
    expect(shown(doc(block))).toBe(html);
  });

  it("shows markup in texts and in node types as plain text and makes no element of it", () => {
    const hostile = '<img src="x" onerror="window.hacked = 1">';
    const { container } = render(
      <InstructionsView
        json={doc(
          para(text(hostile, "bold")),
          { type: "heading", attrs: { level: 2, onclick: "alert(1)" }, content: [text("<script>alert(1)</script>")] },
          { type: "<b>", content: [text("&amp;")] },
        )}
      />,
    );
    expect(container.querySelector("img, script, b")).toBeNull();
    expect(container.querySelector("strong")!.textContent).toBe(hostile);
    expect(container.querySelector("h3")!.textContent).toBe("<script>alert(1)</script>");
    expect(container.querySelector("h3")!.getAttribute("onclick")).toBeNull();
    expect(container.querySelectorAll("p")[1]!.textContent).toBe("&amp;");
  });
});
