// A fake native side for unit tests of the page-side clients.
import { setTransport, type EventCallback } from "../host/runtime";

export type Answer = (args: Record<string, unknown>, emit: (event: string, payload: unknown) => void) => unknown;

/** A host that answers from a table, records the calls and delivers events to the page's listeners. */
export function fakeHost(answers: Record<string, Answer> = {}) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<EventCallback<unknown>>>();
  const emit = (event: string, payload: unknown) => {
    for (const callback of [...(listeners.get(event) ?? [])]) callback({ event, payload });
  };
  setTransport({
    invoke: async (name, args) => {
      const record = args as Record<string, unknown>;
      calls.push({ name, args: record });
      const answer = answers[name];
      if (!answer) throw `no answer for ${name}`;
      return answer(record, emit);
    },
    listen: (event, callback) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(callback);
      return () => listeners.get(event)?.delete(callback);
    },
  });
  return { calls, emit, listening: () => [...listeners.values()].reduce((n, set) => n + set.size, 0) };
}

/** Puts the page's own transport back after a test that used a fake one. */
export const resetHost = () => setTransport(null);
