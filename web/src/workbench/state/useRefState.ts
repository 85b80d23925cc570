import { useCallback, useRef, useState } from "react";

type Next<T> = T | ((current: T) => T);

/**
 * State with a reference that always holds the latest value, set at once by the setter: handlers that
 * ran before a re-render (or awaited meanwhile) still start from the newest value.
 */
export function useRefState<T>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = useCallback((next: Next<T>) => {
    const resolved = typeof next === "function" ? (next as (current: T) => T)(ref.current) : next;
    if (Object.is(resolved, ref.current)) return;
    ref.current = resolved;
    setValue(resolved);
  }, []);
  return [value, ref, set] as const;
}
