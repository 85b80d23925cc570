// A terminal asked for the keyboard takes it only while nothing else has taken it since the request. The
// terminal emulator loads on demand, so a view may mount a moment after the request; by then the student
// may have clicked into the editor and be typing, and what they type must not go to the shell. The window
// getting the focus back (a dialog closed) gives it to the element that had it: that is no new owner.
import { useState } from "react";

/** A request for the keyboard: when it was made and what held the keyboard then. */
export interface FocusRequest {
  at: number;
  holder: Element | null;
}

let lastMove: FocusRequest = { at: -Infinity, holder: null };

if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (event) => void (lastMove = { at: performance.now(), holder: event.target as Element | null }),
    true,
  );
}

/** A request made now. */
export const focusRequest = (): FocusRequest => ({
  at: performance.now(),
  holder: typeof document === "undefined" ? null : document.activeElement,
});

/** Whether the keyboard is still free for `request`: no other element took it since. */
export const mayTakeFocus = (request: FocusRequest | undefined): boolean =>
  !request || lastMove.at <= request.at || lastMove.holder === request.holder;

/** The request `key` (what asks for the keyboard: a request's token, being shown) made when it last changed. */
export function useFocusRequest(key: string): FocusRequest {
  const [request, setRequest] = useState(() => ({ key, made: focusRequest() }));
  if (request.key === key) return request.made;
  const next = { key, made: focusRequest() };
  setRequest(next);
  return next.made;
}
