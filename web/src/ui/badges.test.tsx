import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FileTypeIcon, LanguageBadge, fileExtension, fileTypeBadges } from "./badges";
import { DocumentIcon } from "./icons";

afterEach(cleanup);

/** What a rendered badge shows: its letters and the colour of letters and square, or "document". */
function shown(element: React.ReactElement) {
  const { container } = render(element);
  const svg = container.querySelector("svg")!;
  const text = svg.querySelector("text");
  if (!text) {
    const { container: plain } = render(<DocumentIcon size={Number(svg.getAttribute("width"))} />);
    return svg.outerHTML === plain.querySelector("svg")!.outerHTML ? "document" : svg.outerHTML;
  }
  const square = svg.querySelector("rect")!;
  expect(square.getAttribute("fill")).toBe(text.getAttribute("fill"));
  expect(square.getAttribute("fill-opacity")).toBe("0.18");
  return `${text.textContent} ${text.getAttribute("fill")}`;
}

describe("fileExtension", () => {
  it.each([
    ["main.py", "py"],
    ["main.PY", "py"],
    ["archive.tar.gz", "gz"],
    ["notes.", ""],
    [".gitignore", null],
    ["Makefile", null],
    ["", null],
  ])("of %j is %j", (name, extension) => {
    expect(fileExtension(name)).toBe(extension);
  });
});

describe("FileTypeIcon", () => {
  it.each([
    ["main.PY", "Py var(--accent-secondary)"],
    ["Main.java", "J var(--warning)"],
    ["archive.tar.gz", "Z var(--warning)"],
    ["report.pdf", "P var(--error)"],
    ["slides.pptx", "P var(--warning)"],
    ["data.json", "{} var(--warning)"],
    ["page.htm", "<> var(--warning)"],
    ["notes.txt", "T var(--text-muted)"],
    ["run.ps1", "PS var(--accent-secondary)"],
    ["lib.hpp", "H+ var(--accent-secondary)"],
    ["photo.JPEG", "I var(--accent-primary)"],
    [".gitignore", "document"],
    ["Makefile", "document"],
    ["notes.", "document"],
    ["movie.mkv", "document"],
    // Names of the lookup object's own machinery are no extensions either.
    ["x.constructor", "document"],
    ["x.__proto__", "document"],
    ["x.toString", "document"],
  ])("for %j shows %s", (name, expected) => {
    expect(shown(<FileTypeIcon fileName={name} />)).toBe(expected);
  });

  it("draws the badge on the 24-unit frame at the given size, as an image hidden from assistive technology", () => {
    const { container } = render(<FileTypeIcon fileName="main.py" size={40} />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("viewBox")]).toEqual([
      "40",
      "40",
      "0 0 24 24",
    ]);
    expect([svg.getAttribute("role"), svg.getAttribute("aria-hidden")]).toEqual(["img", "true"]);
    const text = svg.querySelector("text")!;
    expect([text.getAttribute("x"), text.getAttribute("y"), text.getAttribute("text-anchor")]).toEqual([
      "12",
      "16.5",
      "middle",
    ]);
    expect(shown(<FileTypeIcon fileName="README" size={40} />)).toBe("document");
  });

  it("knows 62 extensions, each lower case with its own letters and a theme colour", () => {
    const entries = Object.entries(fileTypeBadges);
    expect(entries).toHaveLength(62);
    for (const [extension, badge] of entries) {
      expect(extension).toBe(extension.toLowerCase());
      expect(badge.label.length).toBeGreaterThan(0);
      expect(badge.colour).toMatch(/^--[a-z-]+$/);
    }
  });
});

describe("LanguageBadge", () => {
  it.each<[string | null, string]>([
    ["java", "J var(--warning)"],
    ["python", "Py var(--accent-secondary)"],
    [null, "Py var(--accent-secondary)"],
    ["kotlin", "Py var(--accent-secondary)"],
    ["", "Py var(--accent-secondary)"],
  ])("for %j shows %s", (language, expected) => {
    expect(shown(<LanguageBadge language={language} />)).toBe(expected);
  });
});
