// A text cursor that blinks while it is used and rests once it is not, as the desktop's own text fields
// do: after the desktop's timeout without a key, a press or the focus coming in, the cursor stops
// blinking and is shown steadily, so that an idle window draws nothing; the next key, press or focus makes
// it blink again. Where the desktop's cursors do not blink, it never blinks.
import { cursorBlink, subscribeCursorBlink, type CursorBlink } from "../host/cursorBlink";

/**
 * Watches `element` (an editor's or a terminal's host) and calls `show` with false when its cursor should
 * rest, with true when it should blink again; `show` is called only on a change, and not at first when the
 * cursor should blink (as the editor or terminal was made). Returns the function that stops watching.
 */
export function restingCursor(element: HTMLElement, show: (blinking: boolean) => void): () => void {
  let blink: CursorBlink = cursorBlink();
  let blinking = true;
  let lastInput = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const set = (next: boolean) => {
    if (next === blinking) return;
    blinking = next;
    show(next);
  };
  // One timer, moved on rather than made anew at every key: it looks again when it fires.
  const rest = () => {
    timer = undefined;
    const left = lastInput + blink.restAfterMs - Date.now();
    if (left > 0) timer = setTimeout(rest, left);
    else set(false);
  };
  const wake = () => {
    lastInput = Date.now();
    set(blink.blinks);
    if (blink.blinks && timer === undefined && Number.isFinite(blink.restAfterMs)) {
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
  };
}
