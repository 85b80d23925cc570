import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cursorBlink } from "../host/cursorBlink";
import { restingCursor } from "./restingCursor";

const root = document.documentElement;
let element: HTMLElement;
let shown: [number, boolean][];
let stop: () => void;
const start = Date.now();

/** Watches the element; `shown` collects each call as [seconds since the start, blinking]. */
function watch() {
  stop = restingCursor(element, (blinking) => shown.push([(Date.now() - start) / 1000, blinking]));
}
const seconds = (count: number) => vi.advanceTimersByTimeAsync(count * 1000);
const press = (event: string) =>
  element.dispatchEvent(event === "focusin" ? new FocusEvent(event) : new Event(event, { bubbles: true }));

beforeEach(() => {
  vi.useFakeTimers({ now: start });
  element = document.createElement("div");
  element.append(document.createElement("textarea"));
  document.body.append(element);
  shown = [];
  stop = () => undefined;
});

afterEach(() => {
  stop();
  element.remove();
  delete root.dataset.cursorBlink;
  delete root.dataset.cursorBlinkTimeout;
  vi.useRealTimers();
});

describe("cursorBlink", () => {
  it.each([
    [{}, { blinks: true, restAfterMs: 10_000 }],
    [
      { cursorBlink: "on", cursorBlinkTimeout: "3" },
      { blinks: true, restAfterMs: 3000 },
    ],
    [
      { cursorBlink: "off", cursorBlinkTimeout: "10" },
      { blinks: false, restAfterMs: 10_000 },
    ],
    [
      { cursorBlink: "on", cursorBlinkTimeout: "2147483647" },
      { blinks: true, restAfterMs: Infinity },
    ],
    [
      { cursorBlink: "on", cursorBlinkTimeout: "0" },
      { blinks: true, restAfterMs: 10_000 },
    ],
    [
      { cursorBlink: "on", cursorBlinkTimeout: "soon" },
      { blinks: true, restAfterMs: 10_000 },
    ],
  ])("of the root's marks %j is %j", (marks, expected) => {
    Object.assign(root.dataset, marks);
    expect(cursorBlink()).toEqual(expected);
  });
});

describe("restingCursor", () => {
  it("rests 10 s after the last input where nothing is said, and blinks again at the next", async () => {
    watch();
    await seconds(9.9);
    expect(shown).toEqual([]);
    await seconds(0.1);
    expect(shown).toEqual([[10, false]]);
    await seconds(5);
    press("keydown");
    await seconds(6);
    press("keydown"); // 6 s later: still blinking, and the 10 s start again from here
    await seconds(9.9);
    expect(shown).toEqual([
      [10, false],
      [15, true],
    ]);
    await seconds(0.1);
    expect(shown.at(-1)).toEqual([31, false]);
  });

  it.each(["keydown", "pointerdown", "focusin"])("a %s inside the element wakes a resting cursor", async (event) => {
    root.dataset.cursorBlinkTimeout = "2";
    watch();
    await seconds(2);
    element
      .querySelector("textarea")!
      .dispatchEvent(
        event === "focusin" ? new FocusEvent(event, { bubbles: true }) : new Event(event, { bubbles: true }),
      );
    expect(shown).toEqual([
      [2, false],
      [2, true],
    ]);
  });

  it("never blinks where the desktop's cursors do not, whatever is typed", async () => {
    root.dataset.cursorBlink = "off";
    watch();
    expect(shown).toEqual([[0, false]]);
    press("keydown");
    press("pointerdown");
    await seconds(30);
    expect(shown).toEqual([[0, false]]);
  });

  it("follows the desktop's settings as they change", async () => {
    root.dataset.cursorBlinkTimeout = "5";
    watch();
    await seconds(1);
    root.dataset.cursorBlink = "off";
    await seconds(1);
    expect(shown).toEqual([[1, false]]);
    root.dataset.cursorBlink = "on";
    await seconds(4.9);
    expect(shown).toEqual([
      [1, false],
      [2, true],
    ]);
    await seconds(0.1);
    expect(shown.at(-1)).toEqual([7, false]);
    root.dataset.cursorBlinkTimeout = "2147483647"; // never rests
    await seconds(600);
    expect(shown.at(-1)).toEqual([7, true]);
  });

  describe("the focused field's own caret", () => {
    let field: HTMLTextAreaElement;
    let emptied: number;
    /** The page's selection: the focused field's caret, until emptied. */
    let ranges: number;
    beforeEach(() => {
      field = element.querySelector("textarea")!;
      field.value = "def greet(name):\n    return name\n";
      field.focus();
      field.setSelectionRange(21, 25, "backward");
      emptied = 0;
      ranges = 1;
      vi.spyOn(Selection.prototype, "rangeCount", "get").mockImplementation(() => ranges);
      // As the browser does: emptying the page's selection leaves the focused field's caret at its start.
      vi.spyOn(Selection.prototype, "removeAllRanges").mockImplementation(() => {
        emptied++;
        ranges = 0;
        if (document.activeElement instanceof HTMLTextAreaElement) document.activeElement.setSelectionRange(0, 0);
      });
    });
    afterEach(() => vi.restoreAllMocks());
    /** Where the field's caret is when the field's own listeners see a `kind` event. */
    const caretSeenAt = (kind: string) => {
      let seen: [number | null, number | null, string | null] | null = null;
      field.addEventListener(
        kind,
        () => (seen = [field.selectionStart, field.selectionEnd, field.selectionDirection]),
        {
          once: true,
        },
      );
      field.dispatchEvent(new Event(kind, { bubbles: true }));
      return seen;
    };

    it.each([
      ["on", "keydown"],
      ["on", "pointerdown"],
      ["off", "keydown"],
      ["off", "pointerdown"],
    ])(
      "with blinking %s, is put away once the cursor rests and is back where it was before a %s reaches the field",
      async (blinks, kind) => {
        Object.assign(root.dataset, { cursorBlink: blinks, cursorBlinkTimeout: "2" });
        watch();
        await seconds(1.9);
        expect(emptied).toBe(0);
        await seconds(0.1);
        expect(emptied).toBe(1);
        expect(caretSeenAt(kind)).toEqual([21, 25, "backward"]);
        // Typing goes on: nothing is put away until the next rest.
        await seconds(1.9);
        expect(emptied).toBe(1);
        await seconds(0.1);
        expect(emptied).toBe(2);
      },
    );

    it("is left as it is where the field is not focused or not the element's", async () => {
      const outside = document.createElement("textarea");
      document.body.append(outside);
      root.dataset.cursorBlinkTimeout = "2";
      watch();
      outside.focus();
      await seconds(3);
      field.blur();
      press("keydown");
      await seconds(3);
      outside.remove();
      expect(emptied).toBe(0);
    });

    it("is not moved back where the field was given a caret of its own meanwhile", async () => {
      root.dataset.cursorBlinkTimeout = "2";
      watch();
      await seconds(2);
      field.setSelectionRange(3, 3);
      ranges = 1;
      expect(caretSeenAt("keydown")).toEqual([3, 3, "none"]);
    });

    it("is back where it was once stopped", async () => {
      root.dataset.cursorBlinkTimeout = "2";
      watch();
      await seconds(2);
      stop();
      expect([field.selectionStart, field.selectionEnd]).toEqual([21, 25]);
    });
  });

  it("does nothing more once stopped", async () => {
    watch();
    stop();
    root.dataset.cursorBlink = "off";
    press("keydown");
    await seconds(30);
    expect(shown).toEqual([]);
  });
});
