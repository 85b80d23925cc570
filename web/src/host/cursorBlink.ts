// How text cursors blink on this desktop. The desktop window marks the page's root with its settings
// (data-cursor-blink "on" or "off", data-cursor-blink-timeout in seconds) before the page's first script,
// and again whenever they change; a page without the marks (a browser on the development server) keeps
// the platform's default: a cursor blinks, and rests after 10 s without a key or a press.

export interface CursorBlink {
  /** Whether a text cursor blinks at all. */
  blinks: boolean;
  /** How long a cursor blinks after the last key or press before it rests, shown steadily; Infinity: never. */
  restAfterMs: number;
}

export const defaultCursorBlink: CursorBlink = { blinks: true, restAfterMs: 10_000 };

/** Beyond this a timer cannot wait: a cursor that rests later than that never rests. */
const longestWait = 2 ** 31 - 1;

export function cursorBlink(root: HTMLElement = document.documentElement): CursorBlink {
  const { cursorBlink: blink, cursorBlinkTimeout: timeout } = root.dataset;
  const seconds = Number(timeout);
  const restAfterMs = timeout && seconds > 0 ? seconds * 1000 : defaultCursorBlink.restAfterMs;
  return {
    blinks: blink !== "off",
    restAfterMs: restAfterMs > longestWait ? Infinity : restAfterMs,
  };
}

/** Calls `listener` with the new blink whenever the desktop's settings change it; returns the unsubscriber. */
export function subscribeCursorBlink(
  listener: (blink: CursorBlink) => void,
  root: HTMLElement = document.documentElement,
): () => void {
  const observer = new MutationObserver(() => listener(cursorBlink(root)));
  observer.observe(root, { attributes: true, attributeFilter: ["data-cursor-blink", "data-cursor-blink-timeout"] });
  return () => observer.disconnect();
}
