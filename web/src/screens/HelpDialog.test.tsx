import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HelpDialog } from "./HelpDialog";
import { helpGroups, searchHelp } from "./helpPages";

afterEach(cleanup);

function open() {
  const onClose = vi.fn();
  render(
    <div>
      <button type="button">Behind</button>
      <HelpDialog onClose={onClose} />
    </div>,
  );
  return { onClose, dialog: screen.getByRole("dialog", { name: "Documentation" }) };
}

const contents = () => screen.getByRole("navigation", { name: "Contents" });
/** The listed groups with their pages' titles. */
const listed = () =>
  [...contents().querySelectorAll(".docs-group")].map((group) => [
    group.querySelector(".docs-group-title")?.textContent,
    [...group.querySelectorAll(".docs-link")].map((link) => link.textContent),
  ]);
const shownTitle = () => document.querySelector(".docs-body h1")?.textContent;
const searchFor = (text: string) =>
  fireEvent.change(screen.getByRole("searchbox", { name: "Search the documentation" }), { target: { value: text } });

describe("the help search", () => {
  it.each([
    ["hidden tests", [["Assignments", ["Working offline"]]]],
    [
      "restart",
      [
        ["Writing code", ["Python and Java"]],
        ["Help", ["When something is wrong", "Updates"]],
      ],
    ],
    ["  PATIENTLY ", [["Getting started", ["What Tavelorn is"]]]],
    ["Needs attention", [["Assignments", ["Working on an assignment"]]]],
    ["the one that counts", [["Assignments", ["Working on an assignment"]]]],
    // Key rows and code samples are not searched.
    ["Ctrl", []],
    ["System.out", []],
  ])("for %j lists %j", (search, groups) => {
    expect(searchHelp(helpGroups, search).map((group) => [group.title, group.pages.map((page) => page.title)])).toEqual(
      groups,
    );
  });

  it("lists every page in its group at first, showing the first page", () => {
    open();
    expect(listed()).toEqual([
      ["Getting started", ["What Tavelorn is", "Your first program"]],
      ["Writing code", ["The editor", "Python and Java"]],
      ["Assignments", ["Working on an assignment", "Working offline"]],
      ["Help", ["When something is wrong", "Updates"]],
    ]);
    expect(shownTitle()).toBe("What Tavelorn is");
    expect(screen.getByRole("button", { name: "What Tavelorn is" }).className).toBe("docs-link is-active");
  });

  it("keeps the page shown while the search lists other pages or none", () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "Python and Java" }));
    searchFor("hidden tests");
    expect(listed()).toEqual([["Assignments", ["Working offline"]]]);
    expect(shownTitle()).toBe("Python and Java");
    searchFor("zzz");
    expect(within(contents()).getByText("Nothing matches that.").className).toBe("side-empty");
    expect(shownTitle()).toBe("Python and Java");
  });
});

describe("a help page", () => {
  it("shows its summary, paragraphs, code, key rows and note", () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "Your first program" }));
    const body = document.querySelector<HTMLElement>(".docs-body")!;
    expect(body.querySelector(".docs-summary")?.textContent).toBe("Make a file, write something, run it.");
    expect(body.querySelector(".docs-code")?.textContent).toBe(
      'name = input("What is your name? ")\nprint(f"Hello, {name}!")',
    );
    expect(
      [...body.querySelectorAll(".docs-keys .settings-row")].map((row) => [
        row.firstElementChild?.textContent,
        row.querySelector("kbd")?.textContent,
      ]),
    ).toEqual([
      ["Run the open file", "Ctrl + Enter"],
      ["Run the open file", "F5"],
    ]);
    expect(body.querySelector(".docs-note")?.textContent).toBe(
      "With the line above, run the file, type a name in the terminal and press Enter.",
    );
  });

  it("shows the Java sample exactly", () => {
    open();
    fireEvent.click(screen.getByRole("button", { name: "Python and Java" }));
    expect(document.querySelector(".docs-code")?.textContent).toBe(
      'public class Main {\n    public static void main(String[] args) {\n        System.out.println("Hello");\n    }\n}',
    );
  });

  it("goes back to its top when another page is chosen", () => {
    open();
    const body = document.querySelector<HTMLElement>(".docs-body")!;
    body.scrollTop = 300;
    fireEvent.click(screen.getByRole("button", { name: "Updates" }));
    expect(body.scrollTop).toBe(0);
    expect(shownTitle()).toBe("Updates");
  });

  it("keeps each section to one or two paragraphs of one to three sentences", () => {
    for (const page of helpGroups.flatMap((group) => group.pages)) {
      for (const section of page.sections) {
        expect(section.body.length, `${page.id}: ${section.heading}`).toBeGreaterThanOrEqual(1);
        expect(section.body.length, `${page.id}: ${section.heading}`).toBeLessThanOrEqual(2);
        for (const paragraph of section.body) {
          const sentences = paragraph.split(/(?<=[.!?])\s+(?=[A-Z])/).length;
          expect(sentences, paragraph).toBeLessThanOrEqual(3);
        }
      }
    }
  });
});

describe("the help dialog's frame", () => {
  it("takes no focus, stays open on Escape and closes on a press outside or its close button", () => {
    const behind = document.createElement("input");
    document.body.append(behind);
    behind.focus();
    try {
      const { onClose, dialog } = open();
      expect(document.activeElement).toBe(behind);
      fireEvent.keyDown(window, { key: "Escape" });
      expect(onClose).not.toHaveBeenCalled();
      fireEvent.mouseDown(dialog);
      expect(onClose).not.toHaveBeenCalled();
      fireEvent.mouseDown(document.querySelector(".modal-scrim")!);
      expect(onClose).toHaveBeenCalledTimes(1);
      fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
      expect(onClose).toHaveBeenCalledTimes(2);
      expect(dialog.className).toBe("modal docs-modal");
      expect(within(dialog).getByText("Everything here works without a connection, including this.")).toBeTruthy();
    } finally {
      behind.remove();
    }
  });
});
