import { describe, expect, it } from "vitest";
import { finish, runInSlices, ticker, type Steps } from "./steps";

/** Sums 1 to `n`, yielding every `every` numbers. */
function* counting(n: number, every: number): Steps<number> {
  const tick = ticker(every);
  let sum = 0;
  for (let i = 1; i <= n; i++) {
    sum += i;
    if (tick()) yield;
  }
  return sum;
}

describe("steps", () => {
  it("finish runs them to the end at once", () => {
    expect(finish(counting(1000, 10))).toBe(500500);
  });

  it("runInSlices spreads them over several tasks, each within its budget, and hands over the result", async () => {
    // A slice is one task: the microtask queued by its first piece runs only once the slice has ended.
    let slices = 0;
    let inSlice = false;
    const work = function* (): Steps<string> {
      for (let piece = 0; piece < 100; piece++) {
        if (!inSlice) {
          slices += 1;
          inSlice = true;
          queueMicrotask(() => (inSlice = false));
        }
        const until = performance.now() + 1;
        while (performance.now() < until);
        yield;
      }
      return "built";
    };
    const result = await new Promise<string>((done) => runInSlices(work(), done, 5));
    expect(result).toBe("built");
    // 100 ms of work in slices of about 5 ms.
    expect(slices).toBeGreaterThanOrEqual(10);
  });

  it("a stopped run never hands over its result", async () => {
    let handed = false;
    const stop = runInSlices(counting(10, 1), () => (handed = true));
    stop();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(handed).toBe(false);
  });
});
