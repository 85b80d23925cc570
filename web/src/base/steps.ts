// Work done in steps: a generator that yields between small pieces of work can run to its end at once
// (small inputs) or a slice at a time between the page's other tasks (large ones), so that turning a
// large listing into rows never holds the page for long.

/** A computation that yields between pieces of its work and returns its result. */
export type Steps<T> = Generator<void, T, void>;

/** Runs the steps to their end at once. */
export function finish<T>(steps: Steps<T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

/** Work of this many milliseconds at most runs in one task before the page gets its turn. */
export const sliceBudgetMs = 8;

/**
 * Runs the steps a slice at a time, each slice a task of its own, and hands the result to `done`.
 * Returns the function that stops it; a stopped run never calls `done`.
 */
export function runInSlices<T>(steps: Steps<T>, done: (value: T) => void, budgetMs = sliceBudgetMs): () => void {
  let stopped = false;
  // A message to oneself is the next task without the minimum delay of nested timers.
  const channel = new MessageChannel();
  const slice = () => {
    if (stopped) return;
    const until = performance.now() + budgetMs;
    for (;;) {
      const next = steps.next();
      if (next.done) {
        channel.port1.close();
        done(next.value);
        return;
      }
      if (performance.now() >= until) break;
    }
    channel.port2.postMessage(null);
  };
  channel.port1.onmessage = slice;
  channel.port2.postMessage(null);
  return () => {
    stopped = true;
    channel.port1.close();
  };
}

/** Yields once every `every` calls: `if (tick()) yield;` inside a loop. */
export function ticker(every: number): () => boolean {
  let count = 0;
  return () => ++count % every === 0;
}

/** Resolves at the start of a later task, so that the page has had its turn (input, a frame) in between. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    // A message to oneself is the next task without the minimum delay of nested timers.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * For a loop over pieces that come by awaits (a stream read as it arrives): `await turn()` after each piece
 * gives the page its turn once a slice's time has gone by since its last one. Wall time, not only the
 * loop's own work: pieces already buffered are handed over without leaving the task, and the browser's
 * own work in producing them counts too.
 */
export function pageTurns(budgetMs = sliceBudgetMs): () => Promise<void> {
  let since = performance.now();
  return async () => {
    if (performance.now() - since < budgetMs) return;
    await nextTask();
    since = performance.now();
  };
}
