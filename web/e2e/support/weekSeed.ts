// The hand-in seed with room for a loaded machine: a Python program's start alone may take longer than
// the default two seconds a test may run when many tests run beside each other.
import { afterAll, beforeAll } from "vitest";
import { ANA, handInSeed } from "../fixtures/handin/seed";
import type { Seed } from "../fake-service/types";
import { startJourney, type Journey } from "./journey";
import { showAssignments } from "./workbench";

export { ANA, FAILED_NOTE, REVERSE } from "../fixtures/handin/seed";
export const PASSWORD = "secret1";

/** `seed` with every test allowed `timeoutMs` (20 s unless given). */
export function patientSeed(seed: Seed = handInSeed, timeoutMs = 20_000): Seed {
  return {
    ...seed,
    assignments: (seed.assignments ?? []).map((assignment) => ({
      ...assignment,
      tests: (assignment.tests ?? []).map((test) => ({ ...test, timeoutMs })),
    })),
  };
}

/** A fresh profile signed in as Ana through the harness, with the assignments listed and `assignment` among them. */
export async function startSignedIn(assignment: string): Promise<Journey> {
  const journey = await startJourney({ seed: patientSeed() });
  await journey.signIn(ANA);
  await showAssignments(journey.page, assignment);
  return journey;
}

/**
 * The program of one test file: started as `startSignedIn(assignment)` before the file's tests (and handed to
 * `started`), closed after them.
 */
export function signedInForFile(assignment: string, started: (journey: Journey) => void) {
  let journey: Journey | undefined;
  beforeAll(async () => {
    journey = await startSignedIn(assignment);
    started(journey);
  }, 180_000);
  afterAll(async () => {
    await journey?.close();
  });
}
