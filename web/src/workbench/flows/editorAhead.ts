// The code editor's code is loaded ahead, so that the first file opens straight into an editor: after the
// workbench's first screen has been painted and once the page is idle, so that the first screen never
// waits for it.

/** A timer that comes this late shows the page still busy. */
const lateMs = 25;
const probeMs = 50;
/** However busy the page stays, the work starts after this long. */
const longestWaitMs = 3000;

/**
 * Calls `work` once the page has painted a frame and then been idle: an idle callback where the page has
 * them, else a short timer that came on time. Returns the function that calls it off.
 */
export function whenPaintedAndIdle(work: () => void, win: Window = window): () => void {
  let stopped = false;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idle: number | undefined;
  const start = () => {
    if (stopped) return;
    stopped = true;
    work();
  };
  const afterPaint = () => {
    if (stopped) return;
    if (typeof win.requestIdleCallback === "function") {
      idle = win.requestIdleCallback(start, { timeout: longestWaitMs });
      return;
    }
    const until = win.performance.now() + longestWaitMs;
    const probe = () => {
      const due = win.performance.now() + probeMs;
      timer = setTimeout(() => {
        const at = win.performance.now();
        if (at - due <= lateMs || at >= until) start();
        else probe();
      }, probeMs);
    };
    probe();
  };
  // The frame's callback runs before it is painted: the timer after it runs once it is.
  frame = win.requestAnimationFrame(() => {
    timer = setTimeout(afterPaint, 0);
  });
  return () => {
    stopped = true;
    win.cancelAnimationFrame(frame);
    clearTimeout(timer);
    if (idle !== undefined) win.cancelIdleCallback(idle);
  };
}
