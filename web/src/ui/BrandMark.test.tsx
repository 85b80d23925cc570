import { act, cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { BrandMark } from "./BrandMark";

afterEach(cleanup);

/** The gradient that a mark's strokes refer to, looked up in the whole document as a browser would. */
function strokeGradient(mark: Element): Element | null {
  const strokes = [...mark.querySelectorAll("[stroke]")].map((element) => element.getAttribute("stroke"));
  const references = new Set(strokes);
  expect(references.size).toBe(1);
  const match = /^url\(#([A-Za-z0-9_-]+)\)$/.exec(strokes[0] ?? "");
  expect(match).not.toBeNull();
  return document.getElementById(match![1]!);
}

function TwoMarks() {
  const [showFirst, setShowFirst] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setShowFirst(false)}>
        hide
      </button>
      {showFirst ? (
        <span data-mark="first">
          <BrandMark size={24} />
        </span>
      ) : null}
      <span data-mark="second">
        <BrandMark size={24} />
      </span>
      <span data-mark="third">
        <BrandMark size={16} />
      </span>
    </>
  );
}

describe("BrandMark", () => {
  it("gives every mark its own gradient, which stays when another mark goes", () => {
    const { container, getByRole } = render(<TwoMarks />);
    const marks = ["first", "second", "third"].map((name) => container.querySelector(`[data-mark="${name}"] svg`)!);
    const gradients = marks.map(strokeGradient);
    gradients.forEach((gradient, index) => {
      // Each mark finds a gradient inside itself, not one defined by another mark.
      expect(gradient).not.toBeNull();
      expect(marks[index]!.contains(gradient)).toBe(true);
    });
    expect(new Set(gradients.map((gradient) => gradient!.id)).size).toBe(3);

    act(() => getByRole("button").click());
    for (const mark of marks.slice(1)) {
      expect(mark.contains(strokeGradient(mark))).toBe(true);
    }
  });

  it("runs its gradient from the secondary to the primary accent, bottom left to top right", () => {
    const { container } = render(<BrandMark />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("viewBox"), svg.getAttribute("aria-hidden")]).toEqual([
      "22",
      "0 0 24 24",
      "true",
    ]);
    const gradient = strokeGradient(svg)!;
    expect(["x1", "y1", "x2", "y2"].map((name) => gradient.getAttribute(name))).toEqual(["0", "1", "1", "0"]);
    expect(
      [...gradient.querySelectorAll("stop")].map((stop) => [
        stop.getAttribute("offset"),
        stop.getAttribute("stop-color"),
      ]),
    ).toEqual([
      ["0", "var(--accent-secondary)"],
      ["1", "var(--accent-primary)"],
    ]);
  });
});
