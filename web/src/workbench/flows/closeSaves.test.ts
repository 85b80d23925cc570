import { describe, expect, it, vi } from "vitest";
import { stillSavingText, storeBeforeClose, type PendingSaves } from "./closeSaves";

type Outcome = "stored" | "fails" | "never";
type Files = Record<string, { saved?: boolean; outcome: Outcome }>;

/** A queue whose files are pending (or stored) and whose saves end as each case says. */
function saves(files: Files) {
  const flushed: string[] = [];
  const queue: PendingSaves = {
    keys: () => Object.keys(files),
    isSaved: (key) => files[key]!.saved === true,
    flush: (key) => {
      flushed.push(key);
      const { outcome } = files[key]!;
      if (outcome === "stored") return Promise.resolve();
      if (outcome === "fails") return Promise.reject(new Error("No such file or directory (os error 2)"));
      return new Promise<void>(() => undefined);
    },
  };
  return { queue, flushed };
}

const cases: { case: string; files: Files; flushed: string[]; asked: string | null }[] = [
  {
    case: "nothing waits",
    files: { a: { saved: true, outcome: "fails" } },
    flushed: [],
    asked: null,
  },
  {
    case: "every pending file is stored",
    files: { a: { outcome: "stored" }, b: { outcome: "stored" } },
    flushed: ["a", "b"],
    asked: null,
  },
  {
    case: "a file whose save fails is named with the reason",
    files: { a: { outcome: "stored" }, b: { outcome: "fails" } },
    flushed: ["a", "b"],
    asked: "b.py: No such file or directory (os error 2)",
  },
  {
    case: "a save that does not end in time counts as not stored",
    files: { a: { outcome: "never" } },
    flushed: ["a"],
    asked: `a.py: ${stillSavingText}`,
  },
];

describe("storeBeforeClose", () => {
  it.each(cases)("$case", async ({ files, flushed, asked }) => {
    const { queue, flushed: seen } = saves(files);
    for (const answer of [true, false]) {
      seen.length = 0;
      const ask = vi.fn(() => Promise.resolve(answer));
      const closes = await storeBeforeClose(queue, { nameOf: (key) => `${key}.py`, ask, limitMs: 20 });
      expect(seen).toEqual(flushed);
      if (asked === null) {
        expect(ask).not.toHaveBeenCalled();
        expect(closes).toBe(true);
      } else {
        expect(ask).toHaveBeenCalledOnce();
        expect(ask.mock.calls[0]).toEqual([expect.stringContaining(asked)]);
        // The student's answer decides.
        expect(closes).toBe(answer);
      }
    }
  });
});
