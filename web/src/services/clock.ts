// The interface's clock: times as ISO-8601 UTC texts with milliseconds (always 24 characters), so that
// comparing two of them as texts orders them by time. Tests replace it.

export interface Clock {
  now(): number;
}

let clock: Clock = { now: () => Date.now() };

export const now = (): number => clock.now();

/** The current time as "2026-12-14T09:30:00.000Z". */
export const nowIso = (): string => new Date(clock.now()).toISOString();

/** For tests: use this clock instead of the system's (null: the system's again). */
export function setClock(next: Clock | null) {
  clock = next ?? { now: () => Date.now() };
}
