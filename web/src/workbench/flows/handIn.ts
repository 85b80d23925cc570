// The rules of checking an assignment on this computer and handing it in: which assignment is active,
// what the task panel is given, the two queue rows of a hand-in and the note it ends with.
import { failureText } from "../../base/failureText";
import type { CheckProgress, TaskPanelTests } from "../../assignments/state";
import type { OpenFile } from "../../editor/groups";
import { CommandError } from "../../host/runtime";
import { summarizeVerdict, userErrorText, type SubmissionVerdict } from "../../services/apiClient";
import type { LocalTestRun } from "../../services/localTests";
import type { CachedAssignment, NewOutboundSubmission, OutboundSubmission } from "../../services/offlineStore";
import type { SyncResult } from "../../services/syncEngine";

export const HAND_IN_FAILED = "Could not hand it in.";
export const MARKED_COMPLETE = "Handed in and marked. This assignment is complete.";
export const HANDED_IN_UNMARKED = "Handed in. Refresh your assignments to see the result.";
export const WAITING_ONLINE = "Saved on this computer. Tavelorn keeps trying to send it.";
export const WAITING_OFFLINE = "Saved on this computer. It goes out when you are back online.";

/** The cached assignment whose working file is active, or null. */
export function activeAssignmentOf(
  active: OpenFile | null,
  assignments: readonly CachedAssignment[],
): CachedAssignment | null {
  if (active?.ref.kind !== "assignment") return null;
  const id = active.ref.id;
  return assignments.find((assignment) => assignment.id === id) ?? null;
}

/** A hand-in is offered until the assignment is passed, and not while a full sync runs. */
export const canSubmit = (assignment: Pick<CachedAssignment, "status">, syncing: boolean) =>
  assignment.status !== "passed" && !syncing;

export interface PanelTestsInput {
  assignment: CachedAssignment | null;
  testCount: number;
  run: LocalTestRun | null;
  checking: boolean;
  progress: CheckProgress | null;
  submitting: boolean;
  submitNote: string | null;
  syncing: boolean;
  queued: number;
}

export type PanelTestValues = Omit<TaskPanelTests, "onCheck" | "onSubmit">;

/** The task panel's tests and buttons, but for the two actions: present whenever an assignment is active. */
export function panelTests(input: PanelTestsInput): PanelTestValues | null {
  const { assignment } = input;
  if (!assignment) return null;
  return {
    run: input.run,
    checking: input.checking,
    progress: input.progress,
    count: input.testCount,
    canSubmit: canSubmit(assignment, input.syncing),
    submitting: input.submitting,
    submitNote: input.submitNote,
    queued: input.queued,
  };
}

export interface HandInInput {
  assignmentId: string;
  file: Pick<OpenFile, "name" | "content" | "language">;
  run: LocalTestRun | null;
  /** Milliseconds since the epoch. */
  at: number;
  newId: () => string;
}

/**
 * The draft of the file, then the hand-in, one millisecond later: the queue sends rows in the order of
 * their creation, so the service has the draft before it marks the hand-in.
 */
export function handInRows(input: HandInInput): [draft: NewOutboundSubmission, submission: NewOutboundSubmission] {
  const { assignmentId, file, run, at, newId } = input;
  const common = {
    assignmentId,
    fileName: file.name,
    fileContent: file.content,
    fileLanguage: file.language,
  };
  return [
    {
      id: newId(),
      kind: "workspace",
      idempotencyKey: newId(),
      ...common,
      localPoints: null,
      localAvailable: null,
      createdAt: new Date(at).toISOString(),
    },
    {
      id: newId(),
      kind: "submission",
      idempotencyKey: newId(),
      ...common,
      localPoints: run ? run.pointsAwarded : null,
      localAvailable: run ? run.pointsAvailable : null,
      createdAt: new Date(at + 1).toISOString(),
    },
  ];
}

/**
 * The service's verdict on this very hand-in (its queue row), never on an older hand-in of the same
 * assignment that went out in the same sync.
 */
export function verdictOf(result: SyncResult | null, submissionId: string): SubmissionVerdict | null {
  if (!result) return null;
  const answered = result.submissions.filter((outcome) => outcome.submissionId === submissionId);
  return answered[answered.length - 1]?.verdict ?? null;
}

/** The note for a verdict the service gave. */
export function verdictNote(verdict: SubmissionVerdict): string {
  if (verdict.completed) return MARKED_COMPLETE;
  const { awarded, available, failed } = summarizeVerdict(verdict);
  let note = "The server marked this and it did not pass, so nothing was handed in.";
  if (available > 0) note += ` ${awarded} of ${available} points, ${failed} ${failed === 1 ? "test" : "tests"} failed.`;
  return `${note} Fix it and submit again.`;
}

/** The note when no verdict came: sent and unmarked, or still waiting in the queue. */
export function noVerdictNote(result: SyncResult | null, online: boolean): string {
  if (result && result.queued === 0) return HANDED_IN_UNMARKED;
  return online ? WAITING_ONLINE : WAITING_OFFLINE;
}

/**
 * The note of a hand-in that failed. A failure of this computer's own (the offline cache refusing to
 * store the file or its queue rows, say on a full disk) gives its reason after "Could not hand it in.",
 * so the student learns why nothing went into the queue; other failures as `userErrorText` shows them.
 */
export function handInFailedNote(error: unknown): string {
  const native = error instanceof CommandError || typeof error === "string" ? failureText(error) : "";
  return native === "" ? userErrorText(error, HAND_IN_FAILED) : `${HAND_IN_FAILED} ${native}`;
}

/** What became of a queued hand-in after it was left waiting: the service's verdict, or the user's cancel. */
export type HandInSettlement = SubmissionVerdict | "cancelled";

/**
 * The note of a hand-in that a later sync or queue pass settled, or undefined while its row still
 * waits: the verdict's note once the service answered it, the "handed in" note once its row left the
 * queue without a verdict, and no note once the user cancelled it.
 */
export function laterHandInNote(
  submissionId: string,
  settled: Readonly<Record<string, HandInSettlement>>,
  unsent: readonly Pick<OutboundSubmission, "id">[],
): { note: string | null } | undefined {
  const outcome = settled[submissionId];
  if (outcome === "cancelled") return { note: null };
  if (outcome) return { note: verdictNote(outcome) };
  if (unsent.some((row) => row.id === submissionId)) return undefined;
  return { note: HANDED_IN_UNMARKED };
}
