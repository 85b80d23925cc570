import { act, cleanup, render } from "@testing-library/react";
import type { PDFPageProxy } from "pdfjs-dist";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PdfPageCanvas } from "./PdfPreview";

// A letter-sized page of 612 × 792 points whose drawings are recorded.
function fakePage() {
  const renders: { transform?: number[]; cancelled: boolean }[] = [];
  const page = {
    pageNumber: 2,
    getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792 * scale }),
    render: (options: { transform?: number[] }) => {
      const record = { ...("transform" in options ? { transform: options.transform } : {}), cancelled: false };
      renders.push(record);
      return { promise: new Promise(() => {}), cancel: () => (record.cancelled = true) };
    },
  };
  return { page: page as unknown as PDFPageProxy, renders };
}

let observed: ((entries: { isIntersecting: boolean }[]) => void)[];

beforeEach(() => {
  observed = [];
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({} as CanvasRenderingContext2D);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("PdfPageCanvas", () => {
  it.each([
    { ratio: 2, backing: [1652, 2138], transform: [2, 0, 0, 2, 0, 0] },
    { ratio: 1, backing: [826, 1069], transform: undefined },
    { ratio: 0, backing: [826, 1069], transform: undefined },
  ])("at a device pixel ratio of $ratio", ({ ratio, backing, transform }) => {
    vi.stubGlobal("devicePixelRatio", ratio);
    const { page, renders } = fakePage();
    const view = render(<PdfPageCanvas page={page} />);
    const canvas = view.getByLabelText("Page 2") as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual(backing);
    expect([canvas.style.width, canvas.style.height]).toEqual(["826px", "1069px"]);
    expect(renders).toEqual([{ ...(transform ? { transform } : {}), cancelled: false }]);
    view.unmount();
    expect(renders[0]!.cancelled).toBe(true);
  });

  it("draws only while near the view and lets the bitmap go when it leaves", () => {
    vi.stubGlobal("devicePixelRatio", 1);
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
          observed.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const { page, renders } = fakePage();
    const view = render(<PdfPageCanvas page={page} />);
    const canvas = view.getByLabelText("Page 2") as HTMLCanvasElement;
    expect([canvas.width, renders.length]).toEqual([0, 0]);
    act(() => observed[0]!([{ isIntersecting: true }]));
    expect([canvas.width, renders.length]).toEqual([826, 1]);
    act(() => observed[0]!([{ isIntersecting: false }]));
    expect([canvas.width, canvas.height, renders[0]!.cancelled]).toEqual([0, 0, true]);
    expect(canvas.style.height).toBe("1069px");
  });
});
