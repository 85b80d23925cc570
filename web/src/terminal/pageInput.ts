// The student's keys and presses on the page outside the terminals. A terminal whose program floods it
// lets its output wait while they come (screenWriter.ts), so that the editor keeps up with the keys.

let lastInput = -Infinity;

if (typeof document !== "undefined") {
  const note = (event: Event) => {
    const target = event.target;
    if (target instanceof Element && target.closest(".terminal-pane")) return;
    lastInput = performance.now();
  };
  for (const type of ["keydown", "pointerdown"])
    document.addEventListener(type, note, { capture: true, passive: true });
}

/** When the last key or press outside the terminals came (`performance.now`); -Infinity before any. */
export const inputElsewhereAt = (): number => lastInput;
