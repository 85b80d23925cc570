// A check or a hand-in may still be running when the student opens another assignment; its result then
// arrives while the panel shows the other one. This keeps a result with the assignment it was started
// for: the panel shows it only while that assignment is shown.
import { useCallback, useRef, useState } from "react";

interface Ownership<T> {
  busy: boolean;
  /** The assignment the current (or last) run of the action was started for. */
  owner: string | null;
  /** The assignment of a press that the action has not yet picked up. */
  pressOwner: string | null;
  pressToken: number;
  value: T | null;
  valueOwner: string | null;
}

export interface OwnedResult<T> {
  /** The value when it belongs to the shown assignment, else null. */
  shown: T | null;
  /** Marks a press for the shown assignment; answers the token that `release` takes. */
  claim: () => number;
  /** Forgets a press whose action has ended without ever running. */
  release: (token: number) => void;
}

/**
 * `value` is the action's latest result, `busy` whether it runs, `key` the shown assignment. A result
 * belongs to the assignment that was shown when its action was pressed (or, without a press here, when
 * it began to run).
 */
export function useOwnedResult<T>(value: T | null, busy: boolean, key: string): OwnedResult<T> {
  const [state, setState] = useState<Ownership<T>>(() => ({
    busy,
    owner: busy ? key : null,
    pressOwner: null,
    pressToken: 0,
    value,
    valueOwner: key,
  }));
  let next = state;
  if (busy && !next.busy) next = { ...next, busy, owner: next.pressOwner ?? key, pressOwner: null };
  if (value !== next.value) next = { ...next, value, valueOwner: next.owner ?? next.pressOwner ?? key };
  if (!busy && next.busy) next = { ...next, busy, owner: null };
  if (next !== state) setState(next);

  const tokens = useRef(0);
  const claim = useCallback(() => {
    const token = ++tokens.current;
    setState((was) => ({ ...was, pressOwner: key, pressToken: token }));
    return token;
  }, [key]);
  const release = useCallback((token: number) => {
    setState((was) => (was.pressToken === token && was.pressOwner !== null ? { ...was, pressOwner: null } : was));
  }, []);

  return { shown: next.valueOwner === key ? value : null, claim, release };
}
