// A terminal asked for the keyboard takes it only while nothing else has taken it since the request. The
// terminal emulator loads on demand, so a view may mount a moment after the request; by then the student
// may have clicked into the editor and be typing, and what they type must not go to the shell.

import { useState } from "react";

let movedAt = -Infinity;

if (typeof document !== "undefined") {
  document.addEventListener("focusin", () => void (movedAt = performance.now()), true);
}

/** The moment of a request for the keyboard, to hand to `mayTakeFocus` later. */
export const focusRequest = (): number => performance.now();

/** Whether the keyboard stayed where it was since `requestedAt`: no element took it since. */
export const mayTakeFocus = (requestedAt: number): boolean => movedAt <= requestedAt;

/** The moment `key` (what asks for the keyboard: a request's token, being shown) last changed. */
export function useFocusRequest(key: string): number {
  const [request, setRequest] = useState(() => ({ key, at: focusRequest() }));
  if (request.key === key) return request.at;
  const next = { key, at: focusRequest() };
  setRequest(next);
  return next.at;
}
