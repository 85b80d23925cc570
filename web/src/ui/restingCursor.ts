// A text cursor that blinks while it is used and rests once it is not, as the desktop's own text fields
// do: after the desktop's timeout without a key, a press or the focus coming in, the cursor stops
// blinking and is shown steadily, so that an idle window draws nothing; the next key, press or focus makes
// it blink again. Where the desktop's cursors do not blink, it never blinks.
//
// The editor and the terminal draw cursors of their own and take keys through a hidden text field, whose
// own caret the browser animates for as long as it holds the focus: a drawing of the page at every display
// refresh, though the caret is never seen (and with the desktop's blinking off, more). While the cursor
// rests, that field keeps the focus but gives up its caret (the page's selection is emptied); the next key
// or press, before anything else sees it, puts the caret back where it was, so the key lands as typed.
import { cursorBlink, subscribeCursorBlink, type CursorBlink } from "../host/cursorBlink";

/**
 * Watches `element` (an editor's or a terminal's host) and calls `show` with false when its cursor should
 * rest, with true when it should blink again; `show` is called only on a change, and not at first when the
 * cursor should blink (as the editor or terminal was made). Returns the function that stops watching.
 */
type Direction = "forward" | "backward" | "none";

export function restingCursor(element: HTMLElement, show: (blinking: boolean) => void): () => void {
  let blink: CursorBlink = cursorBlink();
  let blinking = true;
  let lastInput = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  /** The focused text field whose caret was put away while the cursor rests, and where that caret was. */
  let stilled: {
    field: HTMLTextAreaElement | HTMLInputElement;
    start: number;
    end: number;
    direction: Direction;
  } | null = null;

  const set = (next: boolean) => {
    if (next === blinking) return;
    blinking = next;
    show(next);
  };
  const still = () => {
    const field = document.activeElement;
    const selection = document.getSelection();
    if (!(field instanceof HTMLTextAreaElement || field instanceof HTMLInputElement)) return;
    if (!element.contains(field) || !selection) return;
    const { selectionStart: start, selectionEnd: end, selectionDirection } = field;
    if (start === null || end === null) return;
    stilled = { field, start, end, direction: selectionDirection ?? "none" };
    selection.removeAllRanges();
  };
  const unstill = () => {
    const kept = stilled;
    stilled = null;
    if (kept && document.activeElement === kept.field && document.getSelection()?.rangeCount === 0) {
      kept.field.setSelectionRange(kept.start, kept.end, kept.direction);
    }
  };
  // One timer, moved on rather than made anew at every key: it looks again when it fires.
  const rest = () => {
    timer = undefined;
    const left = lastInput + blink.restAfterMs - Date.now();
    if (left > 0) timer = setTimeout(rest, left);
    else {
      set(false);
      still();
    }
  };
  const wake = () => {
    unstill();
    lastInput = Date.now();
    set(blink.blinks);
    if (timer === undefined && Number.isFinite(blink.restAfterMs)) {
      timer = setTimeout(rest, blink.restAfterMs);
    }
  };

  const events = ["keydown", "pointerdown", "focusin"] as const;
  for (const event of events) element.addEventListener(event, wake, true);
  const stopFollowing = subscribeCursorBlink((next) => {
    blink = next;
    clearTimeout(timer);
    timer = undefined;
    wake();
  });
  wake();
  return () => {
    for (const event of events) element.removeEventListener(event, wake, true);
    stopFollowing();
    clearTimeout(timer);
    unstill();
  };
}
