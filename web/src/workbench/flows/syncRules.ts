// What the user sees of the sync and the outbound queue: the status bar's sync state, the account the
// account popover shows, and the question before a queued item is cancelled.
import type { Account, OutboundSubmission } from "../../services/offlineStore";
import type { SyncPhase, SyncResult } from "../../services/syncEngine";

/** The poller drains the outbound queue this often, and whenever the connection comes back. */
export const QUEUE_POLL_MS = 60_000;

export const NOT_SYNCED_YET = "Not synced yet in this session.";

/** The status bar's sync state (same shape as the bar's `StatusBarSync`). */
export interface SyncStatus {
  phase: SyncPhase | "idle" | "running";
  message: string;
  busy: boolean;
  queued: number;
}

/** Null while nobody is signed in. */
export function syncStatus(
  account: Account | null,
  syncing: boolean,
  lastSync: SyncResult | null,
  queued: number,
): SyncStatus | null {
  if (!account) return null;
  return {
    phase: syncing ? "running" : (lastSync?.phase ?? "idle"),
    message: lastSync?.message ?? NOT_SYNCED_YET,
    busy: syncing,
    queued,
  };
}

/**
 * Whether a queue pass that sent `sent` rows runs a full sync: when the last full sync ended offline or
 * failed, nothing else would bring the phase, the waiting count and the assignments' states up to date
 * once the service is back (no timer starts a full sync).
 */
export function syncAfterQueuePass(lastSync: Pick<SyncResult, "phase"> | null, sent: number): boolean {
  return sent > 0 && (lastSync?.phase === "offline" || lastSync?.phase === "failed");
}

/**
 * The account the account popover shows as signed in: none once the service said the session has
 * expired, so that the popover offers to sign in again. The cached account and its queued work stay, and
 * signing in as the same person keeps them.
 */
export function popoverAccount(account: Account | null, lastSync: SyncResult | null): Account | null {
  return lastSync?.phase === "signed-out" ? null : account;
}

/** Asked before a queued row is dropped; the file on this computer stays either way. */
export function cancelQuestion(item: Pick<OutboundSubmission, "kind" | "fileName">): string {
  const word = item.kind === "submission" ? "submission" : "draft sync";
  return `Cancel this ${word} for ${item.fileName}? The local file will not be deleted.`;
}
