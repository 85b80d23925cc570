// The active assignment's local check and hand-in: its cached tests, the last check's result and
// progress, and the note a hand-in ends with. Nothing of a check leaves the computer; a hand-in goes
// out only through the outbound queue and the full sync.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CheckProgress, TaskPanelTests } from "../../assignments/state";
import type { OpenFile } from "../../editor/groups";
import { now } from "../../services/clock";
import { randomUuid } from "../../services/installRecord";
import { runLocalTests, type LocalTestRun } from "../../services/localTests";
import {
  enqueueOutboundSubmission,
  listAssignmentTests,
  type AssignmentTest,
  type CachedAssignment,
  type OutboundSubmission,
} from "../../services/offlineStore";
import type { SyncResult } from "../../services/syncEngine";
import {
  activeAssignmentOf,
  handInFailedNote,
  handInRows,
  laterHandInNote,
  noVerdictNote,
  WAITING_OFFLINE,
  WAITING_ONLINE,
  type HandInSettlement,
  panelTests,
  verdictNote,
  verdictOf,
} from "./handIn";

export interface AssignmentCheckOptions {
  activeFile: OpenFile | null;
  assignments: readonly CachedAssignment[];
  /** Stores the file now (its pending timer cancelled); rejects when the text was not stored. */
  /** Resolves with the file as stored (its text as the editor holds it). */
  saveOpenFile: (file: OpenFile) => Promise<OpenFile>;
  /** From the sync: whether a full sync runs, read at once. */
  isSyncing: () => boolean;
  syncing: boolean;
  syncAll: () => Promise<SyncResult | undefined>;
  refreshQueue: () => Promise<unknown>;
  queuedCount: number;
  /** The unsent queue rows as last listed, and what became of answered or cancelled hand-ins. */
  queuedItems: readonly OutboundSubmission[];
  handInsSettled: Readonly<Record<string, HandInSettlement>>;
  loadAccountAndAssignments: () => Promise<void>;
}

export function useAssignmentCheck(options: AssignmentCheckOptions) {
  const { activeFile, assignments, saveOpenFile, isSyncing, syncAll, refreshQueue, loadAccountAndAssignments } =
    options;
  const activeAssignment = activeAssignmentOf(activeFile, assignments);
  const activeId = activeAssignment?.id ?? null;

  const [assignmentTests, setAssignmentTests] = useState<AssignmentTest[]>([]);
  const [testRun, setTestRun] = useState<LocalTestRun | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkProgress, setCheckProgress] = useState<CheckProgress | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [submitNote, setSubmitNote] = useState<string | null>(null);
  // The hand-in row that the note says is still waiting; a later sync or queue pass settles it.
  const [waitingRow, setWaitingRow] = useState<string | null>(null);
  // Set at the press itself, before the save that opens each action: a second press meanwhile does nothing.
  const checkingRef = useRef(false);
  const submittingRef = useRef(false);
  const activeIdRef = useRef(activeId);

  // Another assignment: the result, the note and the tests of the last one go at once.
  const [shownId, setShownId] = useState(activeId);
  if (shownId !== activeId) {
    setShownId(activeId);
    setTestRun(null);
    setSubmitNote(null);
    setWaitingRow(null);
    setAssignmentTests([]);
  }

  useEffect(() => {
    activeIdRef.current = activeId;
    if (activeId === null) return;
    let cancelled = false;
    listAssignmentTests(activeId).then(
      (tests) => !cancelled && setAssignmentTests(tests),
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, [activeId]);

  /** Runs the file against the cached visible tests on this computer. */
  const checkAssignment = useCallback(async () => {
    const id = activeId;
    const tests = assignmentTests;
    if (!activeFile || id === null || tests.length === 0 || checkingRef.current) return;
    checkingRef.current = true;
    try {
      let file: OpenFile;
      try {
        file = await saveOpenFile(activeFile);
      } catch {
        return;
      }
      setChecking(true);
      setCheckProgress({ done: 0, total: tests.length });
      setSubmitNote(null);
      setWaitingRow(null);
      const source = { language: file.language, entryFileName: file.name, content: file.content };
      try {
        const run = await runLocalTests(source, tests, (done, total) => setCheckProgress({ done, total }));
        // A result for an assignment no longer shown is dropped.
        if (activeIdRef.current === id) setTestRun(run);
      } catch {
        // The run command failed: the previous result stays.
      }
    } finally {
      checkingRef.current = false;
      setChecking(false);
      setCheckProgress(null);
    }
  }, [activeFile, activeId, assignmentTests, saveOpenFile]);

  /** Queues the file's draft and its hand-in, then syncs, and says how it went. */
  const handIn = useCallback(async () => {
    const id = activeId;
    const run = testRun;
    if (!activeFile || id === null || submittingRef.current || isSyncing()) return;
    submittingRef.current = true;
    try {
      let file: OpenFile;
      try {
        file = await saveOpenFile(activeFile);
      } catch (error) {
        // Not stored, so nothing can be queued: the panel says why, the editor keeps the text unsaved
        // and Submit stays offered for another try.
        if (activeIdRef.current === id) {
          setWaitingRow(null);
          setSubmitNote(handInFailedNote(error));
        }
        return;
      }
      setSubmitting(true);
      setSubmitNote(null);
      setWaitingRow(null);
      let note: string;
      let submissionId: string | null = null;
      try {
        const [draft, submission] = handInRows({ assignmentId: id, file, run, at: now(), newId: randomUuid });
        await enqueueOutboundSubmission(draft);
        await enqueueOutboundSubmission(submission);
        submissionId = submission.id;
        const result = (await syncAll()) ?? null;
        await refreshQueue();
        const verdict = verdictOf(result, submission.id);
        if (verdict) {
          await loadAccountAndAssignments();
          note = verdictNote(verdict);
        } else {
          note = noVerdictNote(result, navigator.onLine);
          if (result?.queued === 0) await loadAccountAndAssignments();
        }
      } catch (error) {
        note = handInFailedNote(error);
      }
      if (activeIdRef.current === id) {
        setSubmitNote(note);
        if (note === WAITING_ONLINE || note === WAITING_OFFLINE) setWaitingRow(submissionId);
      }
    } finally {
      submittingRef.current = false;
      setSubmitting(false);
    }
  }, [activeFile, activeId, isSyncing, loadAccountAndAssignments, refreshQueue, saveOpenFile, syncAll, testRun]);

  // A hand-in left waiting that a later sync or queue pass delivered (or the user cancelled) says so.
  const settled =
    waitingRow === null ? undefined : laterHandInNote(waitingRow, options.handInsSettled, options.queuedItems);
  if (settled) {
    setWaitingRow(null);
    setSubmitNote(settled.note);
  }

  const values = panelTests({
    assignment: activeAssignment,
    testCount: assignmentTests.length,
    run: testRun,
    checking,
    progress: checkProgress,
    submitting,
    submitNote,
    syncing: options.syncing,
    queued: options.queuedCount,
  });
  const tests: TaskPanelTests | null = values && { ...values, onCheck: checkAssignment, onSubmit: handIn };

  return {
    activeAssignment,
    assignmentTests,
    testRun,
    checking,
    checkProgress,
    submitting,
    submitNote,
    checkAssignment,
    handIn,
    /** The task panel's `tests`; null without an active assignment. */
    tests,
  };
}
