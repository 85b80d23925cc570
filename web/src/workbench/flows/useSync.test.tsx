import { act, renderHook, waitFor } from "@testing-library/react";
import { useCallback } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RunResult } from "../../base/nativeRecords";
import type { FileRef, OpenFile } from "../../editor/groups";
import { confirm } from "../../host/dialog";
import { CommandError } from "../../host/runtime";
import { runProgram } from "../../host/runs";
import { resetAccountFlows } from "../../services/account";
import { ApiError } from "../../services/apiClient";
import type { Account, AssignmentTest } from "../../services/offlineStore";
import { setClock } from "../../services/clock";
import type { SyncResult } from "../../services/syncEngine";
import { runFullSync } from "../../services/syncEngine";
import { assignment, cache, resetCache, unsentRows } from "../../testing/queueFake";
import { useWorkbenchStore } from "../state/workbenchStore";
import { useAssignmentCheck } from "./useAssignmentCheck";
import { useSync } from "./useSync";

vi.mock("../../host/dialog", () => ({ confirm: vi.fn() }));
vi.mock("../../host/runs", () => ({ runProgram: vi.fn() }));
vi.mock("../../services/offlineStore", async (original) => ({
  ...(await original<typeof import("../../services/offlineStore")>()),
  ...(await import("../../testing/queueFake")).storeFake,
}));
vi.mock("../../services/apiClient", async (original) => ({
  ...(await original<typeof import("../../services/apiClient")>()),
  ...(await import("../../testing/queueFake")).serviceFake,
  clearToken: () => undefined,
}));
// The full sync as far as the queue goes: offline it sends nothing, else it drains the real queue.
vi.mock("../../services/syncEngine", () => ({ runFullSync: vi.fn() }));

// The real queue drains in the fake full sync: loaded once, before any test waits on it.
const { drainOutboundQueue } =
  await vi.importActual<typeof import("../../services/outboundQueue")>("../../services/outboundQueue");

const fullSync = async (): Promise<SyncResult> => {
  const base = { at: "", assignments: null, submissions: [] };
  if (!navigator.onLine) {
    const queued = unsentRows().length;
    return { ...base, phase: "offline", message: "You are offline. Your saved work is here and ready.", queued };
  }
  const drain = await drainOutboundQueue();
  return { ...base, phase: "done", message: "Everything is up to date.", queued: drain.remaining, ...drain };
};

const ana: Account = { id: "u1", email: "ana@example.com", name: "Ana", role: "student", lastSyncedAt: null };
const test = (id: string, expectedOutput: string, points = 5): AssignmentTest => ({
  id,
  input: "",
  expectedOutput,
  points,
  timeoutMs: 2000,
  sortOrder: Number(id.slice(1)),
});
const assignmentFile = (id: string, content = 'print("hi")\n'): OpenFile => ({
  ref: { kind: "assignment", id },
  name: "main.py",
  language: "python",
  content,
  stdin: "",
  readOnly: false,
  context: `Task ${id}`,
  task: { name: `Task ${id}`, teacherName: "Ms Lee", totalPoints: 10, instructionsJson: "{}" },
});
const ran = (stdout: string): RunResult => ({
  kind: "completed",
  stdout,
  stderr: "",
  exit_code: 0,
  duration_ms: 5,
  message: null,
});

let online = true;
const goOnline = async (state: boolean) => {
  online = state;
  await act(async () => void window.dispatchEvent(new Event(state ? "online" : "offline")));
};

const setProjects = vi.fn();
const setProjectsError = vi.fn();
const switchWorkspaceMode = vi.fn(async (_mode: string) => undefined);
const saveOpenFile = vi.fn(async (file: OpenFile) => file);
const forgotten: FileRef[] = [];
const openRefs: FileRef[] = [
  { kind: "local", root: "/r", relative: "a.py" },
  { kind: "assignment", id: "a1" },
  { kind: "project", projectId: "p", nodeId: "n" },
];
const forgetFiles = (matches: (ref: FileRef) => boolean) => forgotten.push(...openRefs.filter(matches));

let renders = 0;

/** Both flows as the workbench holds them, over a cache that starts with `cache.account`. */
function mount(activeFile: OpenFile | null = null) {
  return renderHook(
    (props: { activeFile: OpenFile | null }) => {
      renders += 1;
      const data = useWorkbenchStore({ account: cache.account, assignments: cache.assignments });
      const { account, assignments, getState, setAccount, setAssignments } = data;
      const loadAccountAndAssignments = useCallback(async () => {
        setAccount(cache.account);
        setAssignments(cache.assignments);
      }, [setAccount, setAssignments]);
      const sync = useSync({
        account,
        getState,
        setAccount,
        setAssignments,
        setProjects,
        setProjectsError,
        loadAccountAndAssignments,
        forgetFiles,
        switchWorkspaceMode,
      });
      const check = useAssignmentCheck({
        activeFile: props.activeFile,
        assignments,
        saveOpenFile,
        isSyncing: sync.isSyncing,
        syncing: sync.syncing,
        syncAll: sync.syncAll,
        refreshQueue: sync.refreshQueue,
        queuedCount: sync.queuedCount,
        queuedItems: sync.queuedItems,
        handInsSettled: sync.handInsSettled,
        loadAccountAndAssignments,
      });
      return { account, assignments, sync, check };
    },
    { initialProps: { activeFile } },
  );
}
type Hook = ReturnType<typeof mount>;

/** A student offline with assignment a1's file open, once the start-up sync and the poller's first pass ended. */
async function offlineStudent() {
  cache.account = ana;
  cache.assignments = [assignment("a1")];
  online = false;
  const hook = mount(assignmentFile("a1"));
  await settled(hook);
  return hook;
}

/** Lets the start-up sync and the poller's first pass end. */
const settled = async (hook: Hook) => {
  await waitFor(() => expect(hook.result.current.sync.syncing).toBe(false));
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
};

beforeEach(() => {
  resetCache();
  vi.clearAllMocks();
  forgotten.length = 0;
  renders = 0;
  online = true;
  vi.spyOn(navigator, "onLine", "get").mockImplementation(() => online);
  vi.mocked(runFullSync).mockImplementation(fullSync);
  vi.mocked(confirm).mockResolvedValue(true);
  // Every reading of the clock is a second later, so rows queued one after the other are due in order.
  let tick = Date.parse("2026-12-14T10:00:00.000Z");
  setClock({ now: () => (tick += 1000) });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setClock(null);
  resetAccountFlows();
});

describe("when the full sync runs", () => {
  it("runs once at start with a cached account, and again when the connection comes back", async () => {
    cache.account = ana;
    const hook = mount();
    await settled(hook);
    expect(runFullSync).toHaveBeenCalledTimes(1);
    await goOnline(false);
    await goOnline(true);
    await settled(hook);
    expect(runFullSync).toHaveBeenCalledTimes(2);
  });

  it("runs once after the first sign-in, though the popover also asks for one", async () => {
    const hook = mount();
    await settled(hook);
    expect(runFullSync).not.toHaveBeenCalled();
    expect(hook.result.current.sync.statusSync).toBeNull();
    cache.account = ana;
    let popoverSync: Promise<unknown> = Promise.resolve();
    act(() => {
      hook.result.current.sync.onSignedIn(ana);
      popoverSync = hook.result.current.sync.syncNow();
    });
    await act(() => popoverSync);
    await settled(hook);
    expect(runFullSync).toHaveBeenCalledTimes(1);
  });

  it("tells the status bar it has not synced yet until the first sync ends", async () => {
    cache.account = ana;
    let finish: (result: SyncResult) => void = () => undefined;
    vi.mocked(runFullSync).mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const hook = mount();
    await waitFor(() => expect(hook.result.current.sync.syncing).toBe(true));
    expect(hook.result.current.sync.statusSync).toEqual({
      phase: "running",
      message: "Not synced yet in this session.",
      busy: true,
      queued: 0,
    });
    await act(async () => finish(await fullSync()));
    await settled(hook);
    expect(hook.result.current.sync.statusSync).toEqual({
      phase: "done",
      message: "Everything is up to date.",
      busy: false,
      queued: 0,
    });
  });

  it("answers nothing to a second call while one runs, and lets a failure reach the caller", async () => {
    cache.account = ana;
    const hook = mount();
    await settled(hook);
    let finish: (result: SyncResult) => void = () => undefined;
    vi.mocked(runFullSync).mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    let first: Promise<SyncResult | undefined> = Promise.resolve(undefined);
    act(() => void (first = hook.result.current.sync.syncAll()));
    await expect(hook.result.current.sync.syncAll()).resolves.toBeUndefined();
    await act(async () => finish(await fullSync()));
    await expect(first).resolves.toMatchObject({ phase: "done" });
    vi.mocked(runFullSync).mockRejectedValueOnce(new Error("database is locked"));
    await act(() => expect(hook.result.current.sync.syncAll()).rejects.toThrow("database is locked"));
    expect(hook.result.current.sync.syncing).toBe(false);
    expect(hook.result.current.sync.lastSync?.phase).toBe("done");
  });
});

describe("the account popover", () => {
  it.each([
    ["asked for by something that wants the online mode", true, ["remote"]],
    ["opened by the account button", false, []],
  ])("a sign-in %s switches to it or not, and leaves the popover open", async (_, remote, modes) => {
    const hook = mount();
    await settled(hook);
    act(() => {
      if (remote) hook.result.current.sync.openAccountPopover(true);
      else hook.result.current.sync.toggleAccountPopover();
    });
    expect(hook.result.current.sync.accountPopoverOpen).toBe(true);
    cache.account = ana;
    act(() => hook.result.current.sync.onSignedIn(ana));
    await settled(hook);
    expect(hook.result.current.account).toBe(ana);
    expect(switchWorkspaceMode.mock.calls.map(([mode]) => mode)).toEqual(modes);
    expect(hook.result.current.sync.accountPopoverOpen).toBe(true);
  });

  it("forgets the wish for the online mode when closed before signing in", async () => {
    const hook = mount();
    await settled(hook);
    act(() => hook.result.current.sync.openAccountPopover(true));
    act(() => hook.result.current.sync.closeAccountPopover());
    expect(hook.result.current.sync.accountPopoverOpen).toBe(false);
    act(() => hook.result.current.sync.toggleAccountPopover());
    act(() => hook.result.current.sync.onSignedIn(ana));
    await settled(hook);
    expect(switchWorkspaceMode).not.toHaveBeenCalled();
  });
});

describe("the queue poller", () => {
  it("drains every minute while work waits and the browser is online, and only counts otherwise", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const draft = { kind: "workspace" as const, assignmentId: "a1", idempotencyKey: "k", localPoints: null };
    const row = { ...draft, fileName: "main.py", fileContent: "x", fileLanguage: "python", localAvailable: null };
    const hook = mount();
    await settled(hook);
    expect(cache.sent).toEqual([]);
    online = false;
    cache.rows.push({
      ...row,
      id: "r1",
      createdAt: "2026-01-01T00:00:00.000Z",
      attempts: 0,
      lastError: null,
      nextAttemptAt: null,
      gaveUp: false,
      sentAt: null,
    });
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(hook.result.current.sync.queuedCount).toBe(1);
    expect(cache.sent).toEqual([]);
    online = true;
    await act(() => vi.advanceTimersByTimeAsync(59_999));
    expect(cache.sent).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await waitFor(() => expect(hook.result.current.sync.queuedCount).toBe(0));
    expect(cache.sent.map((s) => [s.kind, s.assignmentId])).toEqual([["workspace", "a1"]]);
    hook.unmount();
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(runFullSync).not.toHaveBeenCalled();
  });

  it("renders nothing again when a pass finds the queue still empty", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const hook = mount();
    await settled(hook);
    const before = renders;
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    await act(() => hook.result.current.sync.refreshQueue());
    expect(hook.result.current.sync.queuedItems).toEqual([]);
    expect(renders).toBe(before);
  });
});

// Each waits up to 10 s at a time for the page to catch up: more than a test may take by default.
describe("a full sync after the queue poller delivered work", { timeout: 40_000 }, () => {
  const failedSync = async (): Promise<SyncResult> => ({
    at: "",
    assignments: null,
    submissions: [],
    phase: "failed",
    message: "Could not sync: assignments (Server down); workspaces (Server down).",
    queued: unsentRows().length,
  });
  const flush = async () => {
    for (let turn = 0; turn < 10; turn++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  };

  it.each([
    ["ended offline", "offline", false, true],
    ["failed", "failed", false, true],
    ["ended offline, but the service still refuses the work", "offline", true, false],
    ["ended well, though it could not send the draft then", "done", false, false],
  ] as const)("after a hand-in whose sync %s", async (_, phase, stillRefused, syncs) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    online = phase !== "offline";
    if (phase === "failed") vi.mocked(runFullSync).mockImplementation(failedSync);
    const hook = mount(assignmentFile("a1"));
    await flush();
    if (phase === "done") cache.draftFailure = new ApiError("Server down", 503);
    await act(() => hook.result.current.check.handIn());
    await waitFor(() => expect(hook.result.current.sync.statusSync).toMatchObject({ phase, queued: 2 }), {
      timeout: 10_000,
    });
    // The rows are due at the next pass, whatever the back-off of a failed send said.
    for (const row of cache.rows) row.nextAttemptAt = null;

    // The service is back (or not), with no "online" event: only the poller's next pass notices.
    online = true;
    vi.mocked(runFullSync).mockImplementation(fullSync);
    cache.draftFailure = stillRefused ? new ApiError("Server down", 503) : null;
    const syncsBefore = vi.mocked(runFullSync).mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    await flush();
    expect(vi.mocked(runFullSync).mock.calls.length - syncsBefore).toBe(syncs ? 1 : 0);
    expect(cache.sent.map((s) => s.kind)).toEqual(stillRefused ? [] : ["workspace", "submission"]);
    await waitFor(
      () =>
        expect(hook.result.current.sync.statusSync).toMatchObject({
          phase: syncs ? "done" : phase,
          busy: false,
          queued: stillRefused ? 2 : 0,
        }),
      { timeout: 10_000 },
    );
  });

  it("starts no second sync beside one that is running when the pass delivers", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    online = false;
    const hook = mount(assignmentFile("a1"));
    await flush();
    await act(() => hook.result.current.check.handIn());
    online = true;
    let finish: (result: SyncResult) => void = () => undefined;
    vi.mocked(runFullSync).mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    let running: Promise<unknown> = Promise.resolve();
    act(() => void (running = hook.result.current.sync.syncAll()));
    await waitFor(() => expect(hook.result.current.sync.syncing).toBe(true));
    await flush();
    const syncsBefore = vi.mocked(runFullSync).mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    await flush();
    expect(cache.sent.map((s) => s.kind)).toEqual(["workspace", "submission"]);
    expect(vi.mocked(runFullSync).mock.calls.length).toBe(syncsBefore);
    await act(async () => {
      finish(await fullSync());
      await running;
    });
    expect(hook.result.current.sync.statusSync).toMatchObject({ phase: "done", queued: 0 });
  });
});

describe("cancelling a queued item and signing out", () => {
  /** Two hand-ins of one file queued offline: one draft row (replaced) and two submission rows. */
  async function twoOfflineHandIns() {
    const hook = await offlineStudent();
    await act(() => hook.result.current.check.handIn());
    await act(() => hook.result.current.check.handIn());
    expect(unsentRows().map((row) => row.kind)).toEqual(["submission", "workspace", "submission"]);
    return hook;
  }

  it.each([
    ["submission", 0, "Cancel this submission for main.py? The local file will not be deleted."],
    ["workspace", 1, "Cancel this draft sync for main.py? The local file will not be deleted."],
  ])("asks before cancelling a %s row and removes only that one on yes", async (_, index, question) => {
    const hook = await twoOfflineHandIns();
    const item = hook.result.current.sync.queuedItems[index]!;
    vi.mocked(confirm).mockResolvedValueOnce(false);
    await act(() => hook.result.current.sync.cancelQueuedItem(item));
    expect(hook.result.current.sync.queuedCount).toBe(3);
    await act(() => hook.result.current.sync.cancelQueuedItem(item));
    expect(confirm).toHaveBeenLastCalledWith(question, { kind: "warning", buttons: "YesNo" });
    expect(hook.result.current.sync.queuedItems.map((row) => row.id)).not.toContain(item.id);
    expect(hook.result.current.sync.queuedCount).toBe(2);
  });

  it("asks offline with the count before wiping, and on yes closes the account's files and goes local", async () => {
    const hook = await twoOfflineHandIns();
    cache.rows = cache.rows.filter((row) => row.kind === "submission");
    vi.mocked(confirm).mockResolvedValueOnce(false);
    await act(() => hook.result.current.sync.signOut());
    expect(confirm).toHaveBeenLastCalledWith(
      "2 items of work is waiting to be sent and you are offline. Signing out deletes it from this computer." +
        "\n\nSign out and lose it?",
      { kind: "warning", buttons: "YesNo" },
    );
    expect(hook.result.current.account).toBe(ana);
    expect(unsentRows()).toHaveLength(2);
    expect(forgotten).toEqual([]);

    await act(() => hook.result.current.sync.signOut());
    expect(hook.result.current.account).toBeNull();
    expect(hook.result.current.assignments).toEqual([]);
    expect(forgotten).toEqual([openRefs[1], openRefs[2]]);
    expect(unsentRows()).toEqual([]);
    expect(hook.result.current.sync.queuedCount).toBe(0);
    expect(switchWorkspaceMode).toHaveBeenLastCalledWith("local");
    expect(hook.result.current.sync.statusSync).toBeNull();
  });

  it("asks nothing online when the waiting work all goes out", async () => {
    const hook = await twoOfflineHandIns();
    vi.mocked(confirm).mockClear();
    online = true;
    await act(() => hook.result.current.sync.signOut());
    expect(confirm).not.toHaveBeenCalled();
    expect(cache.sent.map((s) => s.kind)).toEqual(["submission", "workspace", "submission"]);
    expect(hook.result.current.account).toBeNull();
  });

  it("waits for a running sync to read the cache back, so the account does not come back after it", async () => {
    cache.account = ana;
    const hook = mount();
    await settled(hook);
    let finish: (result: SyncResult) => void = () => undefined;
    vi.mocked(runFullSync).mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    let syncing: Promise<unknown> = Promise.resolve();
    let signingOut: Promise<unknown> = Promise.resolve();
    act(() => {
      syncing = hook.result.current.sync.syncAll();
      signingOut = hook.result.current.sync.signOut();
    });
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(hook.result.current.account).toBe(ana);
    await act(async () => {
      finish(await fullSync());
      await Promise.all([syncing, signingOut]);
    });
    expect(hook.result.current.account).toBeNull();
    expect(cache.account).toBeNull();
    expect(switchWorkspaceMode).toHaveBeenLastCalledWith("local");
  });
});

describe("checking an assignment on this computer", () => {
  it("saves first, shows progress test by test and then the points", async () => {
    cache.assignments = [assignment("a1")];
    cache.tests.set("a1", [test("t1", "hi"), test("t2", "bye")]);
    const hook = mount(assignmentFile("a1"));
    await waitFor(() => expect(hook.result.current.check.tests?.count).toBe(2));
    const progress: unknown[] = [];
    let release: () => void = () => undefined;
    vi.mocked(runProgram)
      .mockResolvedValueOnce(ran("hi\n"))
      .mockImplementationOnce(() => new Promise((resolve) => (release = () => resolve(ran("hi\n")))));
    let checked: Promise<void> = Promise.resolve();
    act(() => void (checked = hook.result.current.check.checkAssignment()));
    await waitFor(() => expect(hook.result.current.check.checkProgress).toEqual({ done: 1, total: 2 }));
    progress.push(hook.result.current.check.tests?.checking);
    await act(async () => {
      release();
      await checked;
    });
    expect(progress).toEqual([true]);
    expect(saveOpenFile).toHaveBeenCalledOnce();
    expect(hook.result.current.check.tests).toMatchObject({ checking: false, progress: null });
    expect(hook.result.current.check.testRun).toMatchObject({ pointsAwarded: 5, pointsAvailable: 10 });
    expect(cache.sent).toEqual([]);
  });

  it.each([
    ["the save fails", "save"],
    ["the run command fails", "run"],
  ])("keeps the earlier result when %s", async (_, failing) => {
    cache.assignments = [assignment("a1")];
    cache.tests.set("a1", [test("t1", "hi")]);
    const hook = mount(assignmentFile("a1"));
    await waitFor(() => expect(hook.result.current.check.tests?.count).toBe(1));
    vi.mocked(runProgram).mockResolvedValueOnce(ran("hi"));
    await act(() => hook.result.current.check.checkAssignment());
    const earlier = hook.result.current.check.testRun;
    if (failing === "save") saveOpenFile.mockRejectedValueOnce(new Error("disk full"));
    else vi.mocked(runProgram).mockRejectedValueOnce("the runner is missing");
    await act(() => hook.result.current.check.checkAssignment());
    expect(hook.result.current.check.testRun).toBe(earlier);
    expect(hook.result.current.check.checking).toBe(false);
    expect(runProgram).toHaveBeenCalledTimes(failing === "save" ? 1 : 2);
  });

  it("forgets the result and note at once on another assignment, and loads its tests", async () => {
    cache.assignments = [assignment("a1"), assignment("a2")];
    cache.tests.set("a1", [test("t1", "hi")]);
    cache.tests.set("a2", [test("t1", "a"), test("t2", "b"), test("t3", "c")]);
    online = false;
    const hook = mount(assignmentFile("a1"));
    await waitFor(() => expect(hook.result.current.check.tests?.count).toBe(1));
    vi.mocked(runProgram).mockResolvedValue(ran("hi"));
    await act(() => hook.result.current.check.checkAssignment());
    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).not.toBeNull();
    expect(hook.result.current.check.testRun).not.toBeNull();
    hook.rerender({ activeFile: assignmentFile("a2") });
    expect(hook.result.current.check.tests).toMatchObject({ run: null, submitNote: null, count: 0 });
    await waitFor(() => expect(hook.result.current.check.tests?.count).toBe(3));
    hook.rerender({ activeFile: null });
    expect(hook.result.current.check.tests).toBeNull();
  });
});

describe("handing an assignment in", () => {
  const failedVerdict = {
    completed: false,
    validation: {
      results: [
        { passed: true, pointsAwarded: 3, pointsAvailable: 3 },
        { passed: false, pointsAwarded: 0, pointsAvailable: 7 },
      ],
    },
  };

  it("queues it offline with the check's points, then sends it once online and shows its verdict", async () => {
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    cache.tests.set("a1", [test("t1", "hi", 4), test("t2", "x", 6)]);
    online = false;
    const hook = mount(assignmentFile("a1"));
    await settled(hook);
    await waitFor(() => expect(hook.result.current.check.tests?.count).toBe(2));
    vi.mocked(runProgram).mockResolvedValue(ran("hi"));
    await act(() => hook.result.current.check.checkAssignment());
    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).toBe("Saved on this computer. It goes out when you are back online.");
    expect(hook.result.current.check.tests?.queued).toBe(2);
    const [draft, submission] = unsentRows();
    expect(draft).toMatchObject({ kind: "workspace", localPoints: null, fileContent: 'print("hi")\n' });
    expect(submission).toMatchObject({ kind: "submission", localPoints: 4, localAvailable: 10 });
    expect(Date.parse(submission!.createdAt) - Date.parse(draft!.createdAt)).toBe(1);

    // Back online, the next hand-in sends both hand-ins and shows the verdict on its own.
    cache.verdicts = [failedVerdict, { completed: true }];
    online = true;
    await act(() => hook.result.current.check.handIn());
    expect(cache.sent.map((s) => s.kind)).toEqual(["submission", "workspace", "submission"]);
    expect(hook.result.current.check.submitNote).toBe("Handed in and marked. This assignment is complete.");
    expect(hook.result.current.sync.queuedCount).toBe(0);
  });

  it.each([
    ["the service's verdict", [{ completed: true }], "Handed in and marked. This assignment is complete."],
    ["the service's verdict of a failing hand-in", [failedVerdict], expect.stringContaining("3 of 10 points")],
  ])("shows %s once the queue poller has sent a hand-in left waiting", async (_name, verdicts, note) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    online = false;
    const hook = mount(assignmentFile("a1"));
    // The start-up sync and the poller's first pass (waitFor polls with the faked interval).
    for (let turn = 0; turn < 5; turn++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).toBe("Saved on this computer. It goes out when you are back online.");
    // The connection is back without an "online" event the page heard: the poller's next pass sends it.
    cache.verdicts = verdicts;
    online = true;
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    for (let turn = 0; turn < 5; turn++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(hook.result.current.check.submitNote).toEqual(note);
    expect(hook.result.current.sync.queuedCount).toBe(0);
  });

  it("says a hand-in left waiting is gone once cancelled, and handed in once another sync sent it unmarked", async () => {
    const hook = await offlineStudent();
    await act(() => hook.result.current.check.handIn());
    const submission = unsentRows().find((row) => row.kind === "submission")!;
    await act(() => hook.result.current.sync.cancelQueuedItem(submission));
    expect(hook.result.current.check.submitNote).toBeNull();

    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).toBe("Saved on this computer. It goes out when you are back online.");
    // A sync started elsewhere sends the rows; the service gives no verdict.
    cache.verdicts = [null];
    online = true;
    await act(async () => void (await hook.result.current.sync.syncAll()));
    expect(hook.result.current.check.submitNote).toBe("Handed in. Refresh your assignments to see the result.");
  });

  it("tells how many points a failing hand-in got", async () => {
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    const hook = mount(assignmentFile("a1"));
    await settled(hook);
    cache.verdicts = [failedVerdict];
    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).toBe(
      "The server marked this and it did not pass, so nothing was handed in. 3 of 10 points, 1 test failed. Fix it and submit again.",
    );
  });

  it("queues one hand-in for a double press, the second press arriving during the save", async () => {
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    const hook = mount(assignmentFile("a1"));
    await settled(hook);
    let saved: () => void = () => undefined;
    saveOpenFile.mockImplementationOnce((file) => new Promise((resolve) => (saved = () => resolve(file))));
    await act(async () => {
      const first = hook.result.current.check.handIn();
      const second = hook.result.current.check.handIn();
      saved();
      await Promise.all([first, second]);
    });
    expect(cache.sent.filter((s) => s.kind === "submission")).toHaveLength(1);
    expect(saveOpenFile).toHaveBeenCalledOnce();
  });

  it("keeps both rows waiting when the draft fails and can be tried again", async () => {
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    const hook = mount(assignmentFile("a1"));
    await settled(hook);
    cache.draftFailure = new ApiError("Server down", 503);
    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).toBe("Saved on this computer. Tavelorn keeps trying to send it.");
    expect(unsentRows().map((row) => row.kind)).toEqual(["workspace", "submission"]);
  });

  it("says why when the file cannot be stored, queues nothing, and goes out once on the next press", async () => {
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    const file = assignmentFile("a1", 'print("kept")\n');
    const hook = mount(file);
    await settled(hook);
    saveOpenFile.mockRejectedValueOnce(new CommandError("database or disk is full"));
    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).toBe("Could not hand it in. database or disk is full");
    expect(hook.result.current.check.tests).toMatchObject({ submitting: false, canSubmit: true, queued: 0 });
    expect(unsentRows()).toEqual([]);
    expect(cache.sent).toEqual([]);

    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).toBe("Handed in and marked. This assignment is complete.");
    expect(cache.sent.filter((s) => s.kind === "submission").map((s) => s.file.content)).toEqual(['print("kept")\n']);
  });

  it.each([
    ["an error of the service client", new ApiError("No connection to Tavelorn.", 0), "No connection to Tavelorn."],
    ["another error", new Error("database is locked"), "Could not hand it in. database is locked"],
    [
      "a failure of the offline cache",
      new CommandError("database or disk is full"),
      "Could not hand it in. database or disk is full",
    ],
  ])("shows %s in the note", async (_, error, note) => {
    cache.account = ana;
    cache.assignments = [assignment("a1")];
    const hook = mount(assignmentFile("a1"));
    await settled(hook);
    cache.enqueueFailure = error;
    await act(() => hook.result.current.check.handIn());
    expect(hook.result.current.check.submitNote).toBe(note);
    expect(hook.result.current.check.submitting).toBe(false);
  });

  it("is not offered for a passed assignment, nor while a sync runs", async () => {
    cache.account = ana;
    cache.assignments = [assignment("a1", "passed")];
    const hook = mount(assignmentFile("a1"));
    await waitFor(() => expect(hook.result.current.sync.syncing).toBe(true));
    expect(hook.result.current.check.tests?.canSubmit).toBe(false);
    await act(() => hook.result.current.check.handIn());
    expect(unsentRows()).toEqual([]);
    await settled(hook);
    expect(hook.result.current.check.tests?.canSubmit).toBe(false);
  });
});
