import { useEffect, useMemo, useState } from "react";
import { finish, runInSlices, type Steps } from "../base/steps";

/** Inputs up to this size are worked out at once, in the render that needs them. */
export const atOnceLimit = 3000;

/**
 * The result of `steps` (a memoised function: a new one asks for a new result). Small inputs (`size`
 * up to `atOnceLimit`) are worked out at once; large ones a slice at a time between the page's other
 * tasks, and meanwhile the previous result stays (null before the first one).
 */
export function useStepped<T>(steps: () => Steps<T>, size: number): T | null {
  const atOnce = size <= atOnceLimit;
  const now = useMemo(() => (atOnce ? finish(steps()) : null), [atOnce, steps]);
  const [later, setLater] = useState<T | null>(null);
  useEffect(() => {
    if (atOnce) return;
    return runInSlices(steps(), setLater);
  }, [atOnce, steps]);
  return atOnce ? now : later;
}
