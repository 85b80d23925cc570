// Request tokens taken from the clock. Two requests in the same millisecond must still be two requests,
// so a token is never less than one above the one before it.
import { now as clockNow } from "../../services/clock";

export function clockTokens(now: () => number = clockNow): () => number {
  let last = 0;
  return () => {
    last = Math.max(now(), last + 1);
    return last;
  };
}

/** The next counter token: one above the previous, 1 for the first. */
export const nextCounter = (previous: number | null | undefined): number => (previous ?? 0) + 1;
