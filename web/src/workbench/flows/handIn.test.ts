import { describe, expect, it } from "vitest";
import type { OpenFile } from "../../editor/groups";
import type { SubmissionVerdict } from "../../services/apiClient";
import type { LocalTestRun } from "../../services/localTests";
import type { Account } from "../../services/offlineStore";
import type { SyncResult } from "../../services/syncEngine";
import {
  activeAssignmentOf,
  canSubmit,
  handInRows,
  laterHandInNote,
  noVerdictNote,
  type HandInSettlement,
  panelTests,
  verdictNote,
  verdictOf,
  WAITING_OFFLINE,
  WAITING_ONLINE,
} from "./handIn";
import { assignment } from "../../testing/queueFake";
import { cancelQuestion, popoverAccount, syncStatus } from "./syncRules";

const file = (ref: OpenFile["ref"]): OpenFile => ({
  ref,
  name: "main.py",
  language: "python",
  content: "print(1)\n",
  stdin: "",
  readOnly: false,
  context: null,
  task: null,
});

const result = (extra: Partial<SyncResult> = {}): SyncResult => ({
  phase: "done",
  message: "Synced.",
  at: "",
  assignments: null,
  queued: 0,
  submissions: [],
  ...extra,
});

const verdict = (completed: boolean, ...results: [passed: boolean, awarded?: number, available?: number][]) =>
  ({
    completed,
    validation: {
      results: results.map(([passed, pointsAwarded, pointsAvailable]) => ({ passed, pointsAwarded, pointsAvailable })),
    },
  }) as SubmissionVerdict;

describe("the active assignment and what the panel is offered", () => {
  const cached = [assignment("a1"), assignment("a2", "passed")];
  it.each<[string, OpenFile | null, string | null]>([
    ["no file", null, null],
    ["a local file", file({ kind: "local", root: "/r", relative: "main.py" }), null],
    ["a workspace file", file({ kind: "project", projectId: "a1", nodeId: "n" }), null],
    ["a cached assignment", file({ kind: "assignment", id: "a1" }), "a1"],
    ["an assignment gone from the cache", file({ kind: "assignment", id: "gone" }), null],
  ])("%s", (_, active, id) => {
    expect(activeAssignmentOf(active, cached)?.id ?? null).toBe(id);
  });

  it.each([
    ["in_progress", false, true],
    ["submitted", false, true],
    ["passed", false, false],
    ["in_progress", true, false],
  ])("status %s, syncing %s: hand-in offered %s", (status, syncing, offered) => {
    expect(canSubmit({ status }, syncing)).toBe(offered);
  });

  it("gives no tests without an assignment, and the counts and flags with one", () => {
    const input = {
      testCount: 3,
      run: null,
      checking: false,
      progress: null,
      submitting: true,
      submitNote: "note",
      syncing: false,
      queued: 2,
    };
    expect(panelTests({ ...input, assignment: null })).toBeNull();
    expect(panelTests({ ...input, assignment: assignment("a1") })).toEqual({
      run: null,
      checking: false,
      progress: null,
      count: 3,
      canSubmit: true,
      submitting: true,
      submitNote: "note",
      queued: 2,
    });
  });
});

describe("the rows of a hand-in", () => {
  const run: LocalTestRun = { outcomes: [], pointsAwarded: 3, pointsAvailable: 5, allPassed: false };
  const at = Date.parse("2026-12-14T10:00:00.999Z");

  it.each<[string, LocalTestRun | null, number | null, number | null]>([
    ["after a check", run, 3, 5],
    ["without a check", null, null, null],
  ])("%s: a draft, then the hand-in one millisecond later", (_, lastRun, points, available) => {
    let n = 0;
    const [draft, submission] = handInRows({
      assignmentId: "a1",
      file: { name: "main.py", content: "print(1)\n", language: "python" },
      run: lastRun,
      at,
      newId: () => `id${++n}`,
    });
    const common = { assignmentId: "a1", fileName: "main.py", fileContent: "print(1)\n", fileLanguage: "python" };
    expect(draft).toEqual({
      ...common,
      id: "id1",
      kind: "workspace",
      idempotencyKey: "id2",
      localPoints: null,
      localAvailable: null,
      createdAt: "2026-12-14T10:00:00.999Z",
    });
    expect(submission).toEqual({
      ...common,
      id: "id3",
      kind: "submission",
      idempotencyKey: "id4",
      localPoints: points,
      localAvailable: available,
      createdAt: "2026-12-14T10:00:01.000Z",
    });
  });
});

describe("the note a hand-in ends with", () => {
  it("takes the verdict on its own row, never an older hand-in's of the same assignment", () => {
    const older = { submissionId: "old", assignmentId: "a1", verdict: verdict(false, [false, 0, 5]) };
    const own = { submissionId: "new", assignmentId: "a1", verdict: verdict(true, [true, 5, 5]) };
    expect(verdictOf(result({ submissions: [older, own] }), "new")).toBe(own.verdict);
    expect(verdictOf(result({ submissions: [own, older] }), "new")).toBe(own.verdict);
    expect(verdictOf(result({ submissions: [older] }), "new")).toBeNull();
    expect(verdictOf(null, "new")).toBeNull();
  });

  it.each<[string, SubmissionVerdict, string]>([
    ["complete", verdict(true, [true, 10, 10]), "Handed in and marked. This assignment is complete."],
    [
      "3 of 10, two failed",
      verdict(false, [true, 3, 3], [false, 0, 4], [false, 0, 3]),
      "The server marked this and it did not pass, so nothing was handed in. 3 of 10 points, 2 tests failed. Fix it and submit again.",
    ],
    [
      "one failed",
      verdict(false, [true, 1, 1], [false, 0, 1]),
      "The server marked this and it did not pass, so nothing was handed in. 1 of 2 points, 1 test failed. Fix it and submit again.",
    ],
    [
      "no points to give",
      verdict(false, [false]),
      "The server marked this and it did not pass, so nothing was handed in. Fix it and submit again.",
    ],
    [
      "no results at all",
      { completed: false },
      "The server marked this and it did not pass, so nothing was handed in. Fix it and submit again.",
    ],
  ])("a verdict: %s", (_, given, note) => {
    expect(verdictNote(given)).toBe(note);
  });

  it.each<[string, SyncResult | null, boolean, string]>([
    ["sent, nothing left", result({ queued: 0 }), true, "Handed in. Refresh your assignments to see the result."],
    [
      "sent, nothing left, offline since",
      result({ queued: 0 }),
      false,
      "Handed in. Refresh your assignments to see the result.",
    ],
    ["rows still waiting, online", result({ phase: "offline", queued: 2 }), true, WAITING_ONLINE],
    ["rows still waiting, offline", result({ phase: "offline", queued: 2 }), false, WAITING_OFFLINE],
    ["a sync was already running, online", null, true, WAITING_ONLINE],
    ["a sync was already running, offline", null, false, WAITING_OFFLINE],
  ])("no verdict: %s", (_, given, online, note) => {
    expect(noVerdictNote(given, online)).toBe(note);
  });

  it.each<[string, Record<string, HandInSettlement>, string[], { note: string | null } | undefined]>([
    ["its row still waits", {}, ["draft", "mine"], undefined],
    ["another row was answered", { other: verdict(true, [true, 1, 1]) }, ["mine"], undefined],
    [
      "answered and complete",
      { mine: verdict(true, [true, 5, 5]) },
      [],
      { note: "Handed in and marked. This assignment is complete." },
    ],
    [
      "answered and not passed",
      { mine: verdict(false, [true, 2, 2], [false, 0, 3]) },
      [],
      {
        note: "The server marked this and it did not pass, so nothing was handed in. 2 of 5 points, 1 test failed. Fix it and submit again.",
      },
    ],
    ["sent without a verdict", {}, ["other"], { note: "Handed in. Refresh your assignments to see the result." }],
    ["cancelled by the user", { mine: "cancelled" }, [], { note: null }],
  ])("a hand-in left waiting, then %s", (_, settled, unsent, expected) => {
    expect(
      laterHandInNote(
        "mine",
        settled,
        unsent.map((id) => ({ id })),
      ),
    ).toEqual(expected);
  });
});

describe("what the status bar is given", () => {
  const account: Account = { id: "u", email: "a@b.c", name: "A", role: "student", lastSyncedAt: null };
  const last = result({ phase: "failed", message: "Could not sync: workspaces (down)." });
  it.each([
    ["signed out", null, false, last, null],
    [
      "before any sync",
      account,
      false,
      null,
      { phase: "idle", message: "Not synced yet in this session.", busy: false, queued: 1 },
    ],
    [
      "while the first runs",
      account,
      true,
      null,
      { phase: "running", message: "Not synced yet in this session.", busy: true, queued: 1 },
    ],
    ["after one", account, false, last, { phase: "failed", message: last.message, busy: false, queued: 1 }],
    ["during the next", account, true, last, { phase: "running", message: last.message, busy: true, queued: 1 }],
  ])("%s", (_, who, syncing, lastSync, expected) => {
    expect(syncStatus(who, syncing, lastSync, 1)).toEqual(expected);
  });

  it.each([
    ["before any sync", null, account],
    ["after a sync", last, account],
    ["offline", result({ phase: "offline" }), account],
    ["once the session has expired, to sign in again", result({ phase: "signed-out" }), null],
  ] as const)("the account popover's account %s", (_, lastSync, shown) => {
    expect(popoverAccount(account, lastSync)).toBe(shown);
    expect(popoverAccount(null, lastSync)).toBeNull();
  });

  it.each([
    ["submission", "Cancel this submission for main.py? The local file will not be deleted."],
    ["workspace", "Cancel this draft sync for main.py? The local file will not be deleted."],
  ] as const)("the question before cancelling a %s row", (kind, question) => {
    expect(cancelQuestion({ kind, fileName: "main.py" })).toBe(question);
  });
});
