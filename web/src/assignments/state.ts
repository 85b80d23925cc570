// What the assignment views show of a cached assignment and of a local check: the state pill, the
// labels of test outcomes, and the records the task panel is given.
import type { LocalTestRun } from "../services/localTests";
import type { CachedAssignment } from "../services/offlineStore";

export type { LocalTestRun, TestOutcome } from "../services/localTests";

export type AssignmentTone = "success" | "warning" | "progress" | "idle";

/** What a state pill shows: its tone, its text and a sentence for its tooltip. */
export interface AssignmentState {
  tone: AssignmentTone;
  label: string;
  detail: string;
}

/** The state of a cached assignment; work handed in keeps its pill after the deadline. */
export function assignmentState(
  assignment: Pick<CachedAssignment, "status" | "bestPoints" | "totalPoints" | "deadlineState">,
): AssignmentState {
  const { status, bestPoints, totalPoints, deadlineState } = assignment;
  if (status === "passed") {
    return {
      tone: "success",
      label: "Completed",
      detail: `Completed with ${bestPoints ?? totalPoints} out of ${totalPoints} points.`,
    };
  }
  if (status === "submitted") {
    return {
      tone: "warning",
      label: "Needs attention",
      detail:
        bestPoints === null
          ? "Submitted and waiting to be marked."
          : `Submitted with ${bestPoints} out of ${totalPoints} points. Some tests did not pass.`,
    };
  }
  if (deadlineState === "closed") {
    return { tone: "warning", label: "Closed", detail: "The deadline has passed and this no longer accepts work." };
  }
  if (deadlineState === "overdue") {
    return { tone: "warning", label: "Overdue", detail: "Past its deadline, but still open for work." };
  }
  if (status === "in_progress") {
    return { tone: "progress", label: "In progress", detail: "Started, not handed in yet." };
  }
  return { tone: "idle", label: "Not started", detail: "You have not opened this one yet." };
}

/** The words for each outcome of a test run on this computer. */
export const testStatusLabels: Readonly<Record<string, string>> = Object.freeze({
  passed: "Passed",
  failed: "Wrong output",
  timeout: "Took too long",
  runtime_error: "Crashed",
  compile_error: "Did not compile",
  system_error: "Could not run",
});

/** Tests finished so far of a running check, and tests in all. */
export interface CheckProgress {
  done: number;
  total: number;
}

/** The Tests tab and the buttons under both tabs. */
export interface TaskPanelTests {
  /** The last check of this assignment; null before the first one. */
  run: LocalTestRun | null;
  checking: boolean;
  progress: CheckProgress | null;
  /** The assignment's cached visible tests. */
  count: number;
  canSubmit: boolean;
  submitting: boolean;
  /** The outcome of the last hand-in, in words. */
  submitNote: string | null;
  /** Unsent entries of the outbound queue, of every assignment. */
  queued: number;
  /** The Check button was pressed; further presses are ignored until the returned promise settles. */
  onCheck: () => void | Promise<unknown>;
  /** The Submit button was pressed; further presses are ignored until the returned promise settles. */
  onSubmit: () => void | Promise<unknown>;
}
