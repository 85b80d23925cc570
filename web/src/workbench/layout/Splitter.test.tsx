import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { EditorSplitHandle, SideResizeHandle } from "./Splitter";

// The page's pointer events and capture, as far as the handles use them.
class TestPointerEvent extends MouseEvent {
  readonly pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
  }
}

let captured: Set<number>;
let captureLog: string[];
const originalInnerWidth = window.innerWidth;

beforeEach(() => {
  captured = new Set();
  captureLog = [];
  Object.assign(window, { PointerEvent: TestPointerEvent });
  Object.assign(HTMLElement.prototype, {
    setPointerCapture: (id: number) => {
      captured.add(id);
      captureLog.push(`capture ${id}`);
    },
    hasPointerCapture: (id: number) => captured.has(id),
    releasePointerCapture: (id: number) => {
      captured.delete(id);
      captureLog.push(`release ${id}`);
    },
  });
});

afterEach(() => {
  cleanup();
  window.innerWidth = originalInnerWidth;
});

const press = (element: Element, pointerId: number, clientX: number, clientY = 0) =>
  fireEvent.pointerDown(element, { pointerId, clientX, clientY });
const move = (element: Element, pointerId: number, clientX: number, clientY = 0) =>
  fireEvent.pointerMove(element, { pointerId, clientX, clientY });

function SidePanel() {
  const [width, setWidth] = useState(268);
  return <SideResizeHandle width={width} onWidthChange={setWidth} />;
}

describe("side resize handle", () => {
  const handle = () => screen.getByRole("separator", { name: "Resize side panel" });
  const width = () => Number(handle().getAttribute("aria-valuenow"));

  it("follows the pressed pointer within the window's limits until it is let go", () => {
    window.innerWidth = 1600;
    render(<SidePanel />);
    const pressed = press(handle(), 1, 300);
    const widths: number[] = [];
    for (const [pointerId, x] of [
      [1, 350],
      [2, 900],
      [1, -2000],
      [1, 5000],
    ] as const) {
      move(handle(), pointerId, x);
      widths.push(width());
    }
    fireEvent.pointerUp(handle(), { pointerId: 1 });
    move(handle(), 1, 300);
    expect({ pressed, widths, after: width(), captureLog }).toEqual({
      pressed: false,
      widths: [318, 318, 200, 520],
      after: 520,
      captureLog: ["capture 1", "release 1"],
    });
  });

  it("takes the arrow keys, Home and End, and leaves other keys alone", () => {
    window.innerWidth = 700;
    render(<SidePanel />);
    const steps = ["ArrowRight", "ArrowRight", "ArrowLeft", "End", "ArrowRight", "Home", "ArrowLeft", "a"].map(
      (key) => ({ key, prevented: !fireEvent.keyDown(handle(), { key }), width: width() }),
    );
    expect(handle().getAttribute("aria-valuemax")).toBe("320");
    expect(steps).toEqual([
      { key: "ArrowRight", prevented: true, width: 284 },
      { key: "ArrowRight", prevented: true, width: 300 },
      { key: "ArrowLeft", prevented: true, width: 284 },
      { key: "End", prevented: true, width: 320 },
      { key: "ArrowRight", prevented: true, width: 320 },
      { key: "Home", prevented: true, width: 200 },
      { key: "ArrowLeft", prevented: true, width: 200 },
      { key: "a", prevented: false, width: 200 },
    ]);
  });
});

function Split(props: { orientation: "vertical" | "horizontal"; box: { width: number; height: number } | null }) {
  const [ratio, setRatio] = useState(0.5);
  const splitRef = useRef<HTMLDivElement | null>(null);
  return (
    <div
      ref={(element) => {
        splitRef.current = props.box ? element : null;
        if (element && props.box) {
          const { width, height } = props.box;
          element.getBoundingClientRect = () => DOMRect.fromRect({ width, height });
        }
      }}
      data-ratio={ratio}
    >
      <EditorSplitHandle orientation={props.orientation} ratio={ratio} splitRef={splitRef} onRatioChange={setRatio} />
    </div>
  );
}

describe("editor split handle", () => {
  const handle = () => screen.getByRole("separator", { name: "Resize editor split" });
  const ratio = () => Number(Number(handle().parentElement?.getAttribute("data-ratio")).toFixed(6));

  it.each([
    ["vertical", [500, 0], [600, 0], 0.6],
    ["horizontal", [0, 100], [0, 140], 0.6],
    ["vertical", [500, 0], [5000, 0], 0.8],
    ["horizontal", [0, 100], [0, -5000], 0.2],
  ] as const)("a %s split follows the pointer along its axis", (orientation, from, to, expected) => {
    render(<Split orientation={orientation} box={{ width: 1000, height: 400 }} />);
    expect(press(handle(), 7, from[0], from[1])).toBe(false);
    move(handle(), 7, to[0], to[1]);
    expect(ratio()).toBe(expected);
  });

  it("stops at a cancel, and ignores other pointers", () => {
    render(<Split orientation="vertical" box={{ width: 1000, height: 400 }} />);
    press(handle(), 1, 500);
    move(handle(), 2, 900);
    fireEvent.pointerCancel(handle(), { pointerId: 1 });
    move(handle(), 1, 900);
    expect({ ratio: ratio(), captureLog }).toEqual({ ratio: 0.5, captureLog: ["capture 1", "release 1"] });
  });

  it("does nothing without the split element, or when it has no size", () => {
    render(<Split orientation="vertical" box={null} />);
    const pressed = press(handle(), 1, 500);
    move(handle(), 1, 900);
    expect({ pressed, ratio: ratio(), captureLog }).toEqual({ pressed: true, ratio: 0.5, captureLog: [] });
  });

  it("ignores moves while the split element measures nothing", () => {
    render(<Split orientation="horizontal" box={{ width: 0, height: 0 }} />);
    press(handle(), 1, 0, 100);
    move(handle(), 1, 0, 300);
    expect(ratio()).toBe(0.5);
  });
});
