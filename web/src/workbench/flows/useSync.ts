// When the full sync runs and what the user sees of it and of the outbound queue: the sync on the first
// account, on a returning connection and on request, one at a time; the queue's count and list; the
// poller that drains the queue every minute; cancelling a queued item; signing in and out.
import { useCallback, useEffect, useRef, useState } from "react";
import type { FileRef } from "../../editor/groups";
import { confirm } from "../../host/dialog";
import { signOutAccount, syncAccount } from "../../services/account";
import {
  cancelOutboundSubmission,
  listCachedProjects,
  listUnsentSubmissions,
  retryAllSubmissions,
  type Account,
  type CachedAssignment,
  type OutboundSubmission,
  type Project,
  type WorkspaceMode,
} from "../../services/offlineStore";
import {
  drainOutboundQueue,
  outboundQueueSummary,
  type QueueSummary,
  type SubmissionOutcome,
} from "../../services/outboundQueue";
import type { SyncResult } from "../../services/syncEngine";
import { emptyKept, type WorkbenchState } from "../state/workbenchStore";
import type { HandInSettlement } from "./handIn";
import { cancelQuestion, popoverAccount, QUEUE_POLL_MS, syncAfterQueuePass, syncStatus } from "./syncRules";

export interface SyncOptions {
  account: Account | null;
  /** The newest state: the account as last set, before the render that shows it. */
  getState: () => Pick<WorkbenchState, "account">;
  setAccount: (account: Account | null) => void;
  setAssignments: (assignments: CachedAssignment[]) => void;
  setProjects: (projects: Project[]) => void;
  setProjectsError: (error: string | null) => void;
  /** Reads the account and the assignments back from the offline cache. */
  loadAccountAndAssignments: () => Promise<void>;
  /** Closes open files without saving them: their timers, models and tabs go. */
  forgetFiles: (matches: (ref: FileRef) => boolean) => void;
  switchWorkspaceMode: (mode: WorkspaceMode) => Promise<void>;
}

const QUESTION = { kind: "warning", buttons: "YesNo" } as const;

const isAccountFile = (ref: FileRef) => ref.kind === "project" || ref.kind === "assignment";

/** Every function passed in must keep its identity across renders (the poller is installed once). */
export function useSync(options: SyncOptions) {
  const {
    account,
    getState,
    setAccount,
    setAssignments,
    setProjects,
    setProjectsError,
    loadAccountAndAssignments,
    forgetFiles,
    switchWorkspaceMode,
  } = options;
  const [lastSync, setLastSync] = useState<SyncResult | null>(null);
  // The same, for the poller, which is installed once.
  const lastSyncRef = useRef<SyncResult | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [queuedCount, setQueuedCount] = useState(0);
  const [queuedItems, setQueuedItems] = useState<OutboundSubmission[]>([]);
  const [accountPopoverOpen, setAccountPopoverOpen] = useState(false);
  // What became of each hand-in row that a sync or a queue pass answered, or that the user cancelled.
  const [handInsSettled, setHandInsSettled] = useState<Record<string, HandInSettlement>>({});
  const syncInFlightRef = useRef(false);
  const firstSyncRef = useRef(false);
  const remoteAfterSignInRef = useRef(false);

  const noteSettled = useCallback((entries: [string, HandInSettlement][]) => {
    if (entries.length > 0) setHandInsSettled((settled) => ({ ...settled, ...Object.fromEntries(entries) }));
  }, []);
  const noteAnswered = useCallback(
    (answered: readonly SubmissionOutcome[]) =>
      noteSettled(answered.map((outcome) => [outcome.submissionId, outcome.verdict])),
    [noteSettled],
  );

  const refreshQueue = useCallback(async (): Promise<QueueSummary> => {
    const [summary, items] = await Promise.all([outboundQueueSummary(), listUnsentSubmissions()]);
    setQueuedCount(summary.waiting);
    setQueuedItems((current) => emptyKept(current, items));
    return summary;
  }, []);

  /** The full sync; answers nothing when one is running already (it is not waited for). */
  const syncAll = useCallback(async (): Promise<SyncResult | undefined> => {
    if (syncInFlightRef.current) return undefined;
    syncInFlightRef.current = true;
    setSyncing(true);
    try {
      // The reading back runs inside the account's sync, so a sign-out waits until it is done.
      const result = await syncAccount(async (done) => {
        lastSyncRef.current = done;
        setLastSync(done);
        noteAnswered(done.submissions);
        await refreshQueue();
        await loadAccountAndAssignments();
        setProjects(await listCachedProjects());
      });
      return result ?? undefined;
    } finally {
      syncInFlightRef.current = false;
      setSyncing(false);
    }
  }, [loadAccountAndAssignments, noteAnswered, refreshQueue, setProjects]);

  /** Every unsent row is due again (given-up ones too), then the full sync. */
  const syncNow = useCallback(async () => {
    await retryAllSubmissions();
    return syncAll();
  }, [syncAll]);

  const isSyncing = useCallback(() => syncInFlightRef.current, []);

  // The first account of this run of the interface (cached at start, or the first sign-in) syncs once.
  useEffect(() => {
    if (!account || firstSyncRef.current) return;
    firstSyncRef.current = true;
    syncAll().catch(() => undefined);
  }, [account, syncAll]);

  // A returning connection syncs while somebody is signed in.
  useEffect(() => {
    const onOnline = () => {
      if (getState().account) syncAll().catch(() => undefined);
    };
    window.addEventListener("online", onOnline);
    return () => window.removeEventListener("online", onOnline);
  }, [getState, syncAll]);

  // The queue poller: a pass now, every minute and on every "online" event, signed in or not. Work it
  // delivers after a full sync that ended offline or failed runs a full sync, as nothing else would.
  useEffect(() => {
    let removed = false;
    const pass = async () => {
      if (removed) return;
      try {
        const summary = await refreshQueue();
        if (removed || summary.waiting === 0 || !navigator.onLine) return;
        const drain = await drainOutboundQueue();
        if (removed) return;
        noteAnswered(drain.submissions);
        await refreshQueue();
        if (drain.submissions.length > 0) await loadAccountAndAssignments();
        if (!removed && getState().account && syncAfterQueuePass(lastSyncRef.current, drain.sent)) await syncAll();
      } catch {
        // The next pass tries again.
      }
    };
    const run = () => void pass();
    run();
    const timer = setInterval(run, QUEUE_POLL_MS);
    window.addEventListener("online", run);
    return () => {
      removed = true;
      clearInterval(timer);
      window.removeEventListener("online", run);
    };
  }, [getState, loadAccountAndAssignments, noteAnswered, refreshQueue, syncAll]);

  const cancelQueuedItem = useCallback(
    async (item: OutboundSubmission) => {
      if (!(await confirm(cancelQuestion(item), QUESTION))) return;
      // A failing cache leaves the row listed as it still is.
      const cancelled = await cancelOutboundSubmission(item.id).then(
        () => true,
        () => false,
      );
      if (cancelled) noteSettled([[item.id, "cancelled"]]);
      await refreshQueue().catch(() => undefined);
    },
    [noteSettled, refreshQueue],
  );

  /**
   * Signs out once a running sync has ended, after trying to send the waiting work and asking before
   * losing what is left. Account files close without saving; local files stay open.
   */
  const signOut = useCallback(async () => {
    // A failing cache (the wipe) ends it without switching modes; the rows left come back at the next start.
    const wentAhead = await signOutAccount({
      afterDrain: setQueuedCount,
      beforeWipe: () => {
        forgetFiles(isAccountFile);
        setAccount(null);
        setAssignments([]);
        setProjects([]);
        setProjectsError(null);
      },
    }).catch(() => false);
    await refreshQueue().catch(() => undefined);
    if (wentAhead) await switchWorkspaceMode("local");
  }, [forgetFiles, refreshQueue, setAccount, setAssignments, setProjects, setProjectsError, switchWorkspaceMode]);

  /** Opens the popover; `remote`: the sign-in was asked for by something that wants the online mode. */
  const openAccountPopover = useCallback((remote = false) => {
    remoteAfterSignInRef.current = remote;
    setAccountPopoverOpen(true);
  }, []);

  /** The title bar's account button. */
  const toggleAccountPopover = useCallback(() => {
    remoteAfterSignInRef.current = false;
    setAccountPopoverOpen((open) => !open);
  }, []);

  const closeAccountPopover = useCallback(() => {
    remoteAfterSignInRef.current = false;
    setAccountPopoverOpen(false);
  }, []);

  /** The popover stays open and syncs by itself after this. */
  const onSignedIn = useCallback(
    (signedIn: Account) => {
      setAccount(signedIn);
      if (!remoteAfterSignInRef.current) return;
      remoteAfterSignInRef.current = false;
      void switchWorkspaceMode("remote");
    },
    [setAccount, switchWorkspaceMode],
  );

  return {
    lastSync,
    syncing,
    isSyncing,
    queuedCount,
    queuedItems,
    handInsSettled,
    statusSync: syncStatus(account, syncing, lastSync, queuedCount),
    popoverAccount: popoverAccount(account, lastSync),
    refreshQueue,
    syncAll,
    syncNow,
    cancelQueuedItem,
    signOut,
    accountPopoverOpen,
    openAccountPopover,
    toggleAccountPopover,
    closeAccountPopover,
    onSignedIn,
  };
}

export type Sync = ReturnType<typeof useSync>;
