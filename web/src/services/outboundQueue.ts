// The outbound queue's logic: drafts and hand-ins wait in the offline cache until the service has
// them, and go out oldest first, one at a time, with back-off and giving up. One drain at a time.
import { ApiError, submitAssignment, syncAssignmentDraft, type SubmissionVerdict } from "./apiClient";
import { now } from "./clock";
import {
  listDueSubmissions,
  listUnsentSubmissions,
  loadUnsentSubmission,
  markSubmissionSent,
  recordSubmissionFailure,
  type OutboundSubmission,
} from "./offlineStore";

export const BASE_DELAY_MS = 15_000;
export const MAX_DELAY_MS = 1_800_000;
export const ATTEMPT_LIMIT = 8;

export interface SubmissionOutcome {
  /** The queue row of the hand-in the service answered. */
  submissionId: string;
  assignmentId: string;
  verdict: SubmissionVerdict;
}

export interface DrainResult {
  sent: number;
  failed: number;
  remaining: number;
  submissions: SubmissionOutcome[];
}

export interface QueueSummary {
  waiting: number;
  stuck: number;
  lastError: string | null;
}

/** A failure worth trying again: no connection, or anything but a refusal of the request itself. */
export function isRetryable(error: unknown): boolean {
  if (!(error instanceof ApiError) || error.status === 0) return true;
  return error.status < 400 || error.status > 499;
}

/** When a row that failed `attempts` times is due again. */
export function nextAttemptTime(attempts: number): string {
  const wait = Math.min(BASE_DELAY_MS * 2 ** attempts, MAX_DELAY_MS);
  return new Date(now() + wait).toISOString();
}

/** Sends one row: a draft as the assignment's working file, a hand-in with its idempotency key. */
export async function sendQueuedItem(row: OutboundSubmission): Promise<SubmissionVerdict | null> {
  const file = { name: row.fileName, content: row.fileContent, language: row.fileLanguage };
  if (row.kind === "workspace") {
    await syncAssignmentDraft(row.assignmentId, file);
    return null;
  }
  return submitAssignment(row.assignmentId, row.idempotencyKey, file);
}

async function sendRun(): Promise<DrainResult> {
  const result: DrainResult = { sent: 0, failed: 0, remaining: 0, submissions: [] };
  if (!navigator.onLine) {
    result.remaining = (await listUnsentSubmissions()).length;
    return result;
  }
  for (const listed of await listDueSubmissions(new Date(now()).toISOString())) {
    // Read again just before sending: a row cancelled or replaced meanwhile is not sent.
    const row = await loadUnsentSubmission(listed.id);
    if (!row) continue;
    try {
      const verdict = await sendQueuedItem(row);
      await markSubmissionSent(row.id);
      result.sent += 1;
      if (verdict) result.submissions.push({ submissionId: row.id, assignmentId: row.assignmentId, verdict });
    } catch (error) {
      result.failed += 1;
      const message = error instanceof Error ? error.message : "Sending failed.";
      const attempts = row.attempts + 1;
      const gaveUp = !isRetryable(error) || attempts >= ATTEMPT_LIMIT;
      await recordSubmissionFailure(row.id, message, gaveUp ? null : nextAttemptTime(attempts), gaveUp);
      if (!gaveUp) break;
    }
  }
  result.remaining = (await listUnsentSubmissions()).length;
  return result;
}

let running: Promise<DrainResult> | null = null;

/** Sends the due rows; while a drain runs, every caller gets that same drain. */
export function drainOutboundQueue(): Promise<DrainResult> {
  running ??= sendRun().finally(() => {
    running = null;
  });
  return running;
}

export async function outboundQueueSummary(): Promise<QueueSummary> {
  const rows = await listUnsentSubmissions();
  const stuck = rows.filter((row) => row.gaveUp);
  const firstStuckError = stuck[0]?.lastError;
  return {
    waiting: rows.length,
    stuck: stuck.length,
    lastError: firstStuckError || rows.find((row) => row.lastError)?.lastError || null,
  };
}
