import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as api from "./apiClient";
import { ApiError, type AssignmentWorkspace, type StudentAssignment, type WorkspaceTest } from "./apiClient";
import { setClock } from "./clock";
import * as store from "./offlineStore";
import type { Project, ProjectNode } from "./offlineStore";
import * as queue from "./outboundQueue";
import type { DrainResult } from "./outboundQueue";
import {
  failureReason,
  MAX_SERVICE_TEXT_BYTES,
  overTextLimit,
  pushPendingProjectSaves,
  refreshProjects,
  runFullSync,
  syncAssignments,
  toCachedAssignment,
  withoutOddRecords,
} from "./syncEngine";

vi.mock("./apiClient", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./apiClient")>()),
  fetchSession: vi.fn(),
  fetchStudentAssignments: vi.fn(),
  fetchAssignmentWorkspace: vi.fn(),
  fetchProjectList: vi.fn(),
  fetchProject: vi.fn(),
  saveProjectNodeContent: vi.fn(),
}));

vi.mock("./offlineStore", () => ({
  listPendingProjectSaves: vi.fn(),
  deletePushedProjectSave: vi.fn(),
  deletePendingProjectSave: vi.fn(),
  replaceCachedAssignments: vi.fn(),
  replaceCachedProjects: vi.fn(),
  listCachedProjects: vi.fn(),
}));

vi.mock("./outboundQueue", () => ({
  drainOutboundQueue: vi.fn(),
  outboundQueueSummary: vi.fn(),
}));

const NOW = "2026-03-01T10:00:00.000Z";
const OFFLINE = "You are offline. Your saved work is here and ready.";
const UNREACHABLE = "Tavelorn could not reach the server. Working from saved work.";
const EXPIRED = "Your session has expired. Sign in again to sync.";

const test = (id: string, extra: Partial<WorkspaceTest> = {}): WorkspaceTest => ({
  id,
  visibility: "visible",
  input: null,
  expectedOutput: "ok\n",
  points: 1,
  timeoutMs: 1000,
  sortOrder: 0,
  ...extra,
});

const listed = (id: string, extra: Partial<StudentAssignment> = {}): StudentAssignment => ({
  id,
  name: `Listed ${id}`,
  teacherName: "Ms Ada",
  sortOrder: 1,
  status: "not_started",
  bestPoints: null,
  deadlineState: "open",
  ...extra,
});

const workspace = (id: string, tests: WorkspaceTest[] = [test(`${id}-t`)]): AssignmentWorkspace => ({
  assignmentId: id,
  name: `Workspace ${id}`,
  language: "python",
  entryFileName: "main.py",
  instructions: { type: "doc", content: [{ type: "paragraph", text: "Add." }] },
  file: { content: "# start" },
  totalPoints: 5,
  deadlineAt: null,
  tests,
});

const projects = (count: number): Project[] =>
  Array.from({ length: count }, (_, i) => ({ id: `p${i}`, name: `P${i}`, createdAt: "c", updatedAt: "u", files: [] }));

/**
 * The service's workspaces: listed in this order (each entry's id and name, or the list's error), each
 * fetched by its id, failing with the error given for it.
 */
function serveProjects(list: readonly Project[] | Error, failing: Record<string, Error> = {}) {
  if (list instanceof Error) {
    vi.mocked(api.fetchProjectList).mockRejectedValue(list);
    return;
  }
  vi.mocked(api.fetchProjectList).mockResolvedValue(list.map(({ id, name }) => ({ id, name })));
  vi.mocked(api.fetchProject).mockImplementation(async (id) => {
    const failure = failing[id];
    if (failure) throw failure;
    const found = list.find((project) => project.id === id);
    if (!found) throw new ApiError("That workspace does not exist.", 404);
    return found;
  });
}

/** A file of a workspace (of "p1" unless `extra` says otherwise), with any fields of `extra` over it. */
const node = (id: string, extra: Record<string, unknown> = {}) =>
  ({
    id,
    projectId: "p1",
    parentId: null,
    type: "file",
    name: `${id}.py`,
    content: "x = 1\n",
    language: "python",
    sortOrder: 0,
    ...extra,
  }) as ProjectNode;

const drained = (extra: Partial<DrainResult> = {}): DrainResult => ({
  sent: 0,
  failed: 0,
  remaining: 0,
  submissions: [],
  ...extra,
});

/** What the service and the queue hold for one sync. */
interface World {
  role?: "student" | "teacher";
  /** Assignments listed (each with visible tests only), or the error of the assignment list. */
  assignments?: number | Error;
  /** Further listed assignments that have a hidden test. */
  hidden?: number;
  /** Online workspaces, or the error of their download. */
  workspaces?: number | Error;
  /** Unsent rows before the sync. */
  waiting?: number;
  drain?: DrainResult | Error;
  /** The queue's last error after the drain. */
  lastError?: string | null;
}

function world({
  role = "student",
  assignments = 0,
  hidden = 0,
  workspaces = 0,
  waiting = 0,
  drain,
  lastError = null,
}: World) {
  vi.mocked(api.fetchSession).mockResolvedValue({ id: "u1", email: "s@school.test", name: "Sam", role });
  const visibleIds = typeof assignments === "number" ? Array.from({ length: assignments }, (_, i) => `a${i}`) : [];
  const hiddenIds = Array.from({ length: hidden }, (_, i) => `h${i}`);
  if (assignments instanceof Error) vi.mocked(api.fetchStudentAssignments).mockRejectedValue(assignments);
  else vi.mocked(api.fetchStudentAssignments).mockResolvedValue([...visibleIds, ...hiddenIds].map((id) => listed(id)));
  vi.mocked(api.fetchAssignmentWorkspace).mockImplementation(async (id) =>
    workspace(
      id,
      id.startsWith("h") ? [test("v"), test("x", { visibility: "hidden", expectedOutput: null })] : undefined,
    ),
  );
  serveProjects(workspaces instanceof Error ? workspaces : projects(workspaces));
  vi.mocked(queue.outboundQueueSummary)
    .mockResolvedValueOnce({ waiting, stuck: 0, lastError: null })
    .mockResolvedValue({ waiting, stuck: 0, lastError });
  if (drain instanceof Error) vi.mocked(queue.drainOutboundQueue).mockRejectedValue(drain);
  else vi.mocked(queue.drainOutboundQueue).mockResolvedValue(drain ?? drained({ remaining: waiting }));
}

beforeEach(() => {
  setClock({ now: () => Date.parse(NOW) });
  vi.spyOn(navigator, "onLine", "get").mockReturnValue(true);
  vi.mocked(store.listPendingProjectSaves).mockResolvedValue([]);
  vi.mocked(store.replaceCachedAssignments).mockResolvedValue();
  vi.mocked(store.replaceCachedProjects).mockResolvedValue();
  vi.mocked(store.deletePushedProjectSave).mockResolvedValue();
  vi.mocked(api.saveProjectNodeContent).mockResolvedValue();
});

afterEach(() => {
  vi.resetAllMocks();
  vi.restoreAllMocks();
  setClock(null);
});

describe("runFullSync", () => {
  it("offline: says so, counts the waiting rows and asks nothing of the service", async () => {
    world({ waiting: 3 });
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    await expect(runFullSync()).resolves.toEqual({
      phase: "offline",
      message: OFFLINE,
      at: NOW,
      assignments: null,
      queued: 3,
      submissions: [],
    });
    expect(api.fetchSession).not.toHaveBeenCalled();
    expect(queue.drainOutboundQueue).not.toHaveBeenCalled();
  });

  it.each<[string, unknown, string, string]>([
    ["answered 401", new ApiError("Your session has expired.", 401), "signed-out", EXPIRED],
    ["answered 500", new ApiError("Internal error.", 500), "offline", UNREACHABLE],
    ["not answered", new ApiError("No connection to Tavelorn.", 0), "offline", UNREACHABLE],
    ["answered unreadably", new ApiError("The server sent something unreadable.", 200), "offline", UNREACHABLE],
    ["failing otherwise", new TypeError("x is undefined"), "offline", UNREACHABLE],
  ])("a session check %s ends the sync at once", async (_, error, phase, message) => {
    world({ waiting: 2 });
    vi.mocked(api.fetchSession).mockRejectedValue(error);
    await expect(runFullSync()).resolves.toEqual({
      phase,
      message,
      at: NOW,
      assignments: null,
      queued: 2,
      submissions: [],
    });
    expect(queue.drainOutboundQueue).not.toHaveBeenCalled();
    expect(api.fetchStudentAssignments).not.toHaveBeenCalled();
    expect(api.fetchProjectList).not.toHaveBeenCalled();
  });

  const down = new ApiError("Server down", 503);
  const refused = new ApiError("Not allowed.", 403);

  it.each<[string, World, string, string]>([
    ["a student's full sync", { assignments: 3, workspaces: 2 }, "done", "Synced: 3 assignments, 2 workspaces."],
    ["one of each", { assignments: 1, workspaces: 1 }, "done", "Synced: 1 assignments, 1 workspace."],
    ["nothing to download", { assignments: 0, workspaces: 0 }, "done", "Synced: 0 assignments, 0 workspaces."],
    [
      "a teacher's sync",
      { role: "teacher", workspaces: 2, waiting: 3, drain: drained({ sent: 2, remaining: 1 }) },
      "done",
      "Synced: 2 workspaces, 2 sent, 1 still waiting.",
    ],
    [
      "an assignment with a hidden test",
      { assignments: 2, hidden: 1, workspaces: 1 },
      "done",
      "Synced: 2 assignments, 1 workspace, 1 need a connection.",
    ],
    [
      "the workspace refresh failing alone",
      { assignments: 2, workspaces: down },
      "failed",
      "Synced: 2 assignments, workspaces (Server down) failed.",
    ],
    [
      "the assignment download failing alone",
      { assignments: refused, workspaces: 2 },
      "failed",
      "Synced: 2 workspaces, assignments (Not allowed.) failed.",
    ],
    [
      "a teacher's workspace refresh failing",
      { role: "teacher", workspaces: down },
      "failed",
      "Synced: workspaces (Server down) failed.",
    ],
    [
      "both downloads failing",
      { assignments: refused, workspaces: down },
      "failed",
      "Could not sync: assignments (Not allowed.); workspaces (Server down).",
    ],
    [
      "both downloads and the queue failing",
      {
        assignments: refused,
        workspaces: down,
        waiting: 1,
        drain: drained({ failed: 1, remaining: 1 }),
        lastError: "Server down",
      },
      "failed",
      "Could not sync: assignments (Not allowed.); workspaces (Server down); queued work (Server down).",
    ],
    [
      "a queued row failing",
      {
        assignments: 2,
        workspaces: 1,
        waiting: 2,
        drain: drained({ sent: 1, failed: 1, remaining: 1 }),
        lastError: "Deadline passed.",
      },
      "failed",
      "Synced: 2 assignments, 1 workspace, 1 sent, 1 still waiting, queued work (Deadline passed.) failed.",
    ],
    [
      "a queued row failing without a stored error",
      { assignments: 1, workspaces: 1, waiting: 1, drain: drained({ failed: 1, remaining: 1 }) },
      "failed",
      "Synced: 1 assignments, 1 workspace, 1 still waiting, queued work (sending failed) failed.",
    ],
    [
      "a drain that rejects, with the queue's error",
      { assignments: 1, workspaces: 1, waiting: 2, drain: new Error("disk I/O error"), lastError: "Server down" },
      "failed",
      "Synced: 1 assignments, 1 workspace, 2 still waiting, queued work (Server down) failed.",
    ],
    [
      "a drain that rejects, with its own reason",
      { assignments: 1, workspaces: 1, waiting: 2, drain: new Error("disk I/O error") },
      "failed",
      "Synced: 1 assignments, 1 workspace, 2 still waiting, queued work (disk I/O error) failed.",
    ],
    [
      "a download and the queue failing: only what succeeded is listed",
      {
        assignments: 2,
        workspaces: down,
        waiting: 1,
        drain: drained({ failed: 1, remaining: 1 }),
        lastError: "Server down",
      },
      "failed",
      "Synced: 2 assignments, 1 still waiting.",
    ],
    [
      "a teacher's refresh failing and a drain that rejects on an empty queue: never up to date",
      { role: "teacher", workspaces: down, drain: new Error("disk I/O error") },
      "failed",
      "Could not sync: workspaces (Server down); queued work (disk I/O error).",
    ],
  ])("%s", async (_, setup, phase, message) => {
    world(setup);
    const result = await runFullSync();
    expect({ phase: result.phase, message: result.message }).toEqual({ phase, message });
    expect(result.at).toBe(NOW);
  });

  it("gives the drain's outcome and the assignment result", async () => {
    const submissions = [{ submissionId: "s0", assignmentId: "a0", verdict: { completed: true } }];
    world({
      assignments: 1,
      hidden: 2,
      workspaces: 1,
      waiting: 3,
      drain: drained({ sent: 1, remaining: 2, submissions }),
    });
    await expect(runFullSync()).resolves.toMatchObject({
      assignments: { synced: 1, skippedHidden: 2, skippedNames: ["Listed h0", "Listed h1"] },
      queued: 2,
      submissions,
    });
  });

  it("when both downloads fail gives the drain's outcome and no assignment result", async () => {
    const submissions = [{ submissionId: "s0", assignmentId: "a0", verdict: { completed: true } }];
    world({ assignments: down, workspaces: down, waiting: 3, drain: drained({ sent: 1, remaining: 2, submissions }) });
    await expect(runFullSync()).resolves.toMatchObject({ phase: "failed", assignments: null, queued: 2, submissions });
  });

  it("a teacher's sync asks for no assignments and has no assignment result", async () => {
    world({ role: "teacher", workspaces: 1 });
    await expect(runFullSync()).resolves.toMatchObject({ phase: "done", assignments: null });
    expect(api.fetchStudentAssignments).not.toHaveBeenCalled();
    expect(store.replaceCachedAssignments).not.toHaveBeenCalled();
  });

  it("a drain that rejects counts the rows read at the start as waiting", async () => {
    world({ assignments: 1, workspaces: 1, waiting: 4, drain: new Error("disk I/O error") });
    await expect(runFullSync()).resolves.toMatchObject({ phase: "failed", queued: 4, submissions: [] });
  });

  it("drains before the downloads, then runs both downloads at once", async () => {
    world({ assignments: 1, workspaces: 1 });
    let finishDrain: (result: DrainResult) => void = () => {};
    vi.mocked(queue.drainOutboundQueue).mockReturnValue(new Promise((resolve) => (finishDrain = resolve)));
    let finishList: (list: StudentAssignment[]) => void = () => {};
    vi.mocked(api.fetchStudentAssignments).mockReturnValue(new Promise((resolve) => (finishList = resolve)));
    const sync = runFullSync();
    await vi.waitFor(() => expect(queue.drainOutboundQueue).toHaveBeenCalled());
    expect(api.fetchStudentAssignments).not.toHaveBeenCalled();
    expect(store.listPendingProjectSaves).not.toHaveBeenCalled();
    finishDrain(drained());
    // The workspace refresh runs to its end while the assignment list is still on its way.
    await vi.waitFor(() => expect(store.replaceCachedProjects).toHaveBeenCalled());
    expect(api.fetchStudentAssignments).toHaveBeenCalled();
    finishList([listed("a0")]);
    await expect(sync).resolves.toMatchObject({ phase: "done", message: "Synced: 1 assignments, 1 workspace." });
  });

  it("rejects when the queue's summary cannot be read", async () => {
    world({});
    vi.mocked(queue.outboundQueueSummary).mockReset().mockRejectedValue(new Error("database is locked"));
    await expect(runFullSync()).rejects.toThrow("database is locked");
  });
});

describe("syncAssignments", () => {
  it("caches the assignments without hidden tests, in the listed order, only after every workspace has arrived", async () => {
    vi.mocked(api.fetchStudentAssignments).mockResolvedValue([
      listed("a1"),
      listed("h1", { name: "Secret" }),
      listed("a2"),
    ]);
    const hidden = workspace("h1", [test("v"), test("x", { visibility: "hidden" })]);
    vi.mocked(api.fetchAssignmentWorkspace).mockImplementation(async (id) => (id === "h1" ? hidden : workspace(id)));
    await expect(syncAssignments()).resolves.toEqual({ synced: 2, skippedHidden: 1, skippedNames: ["Secret"] });
    expect(store.replaceCachedAssignments).toHaveBeenCalledOnce();
    const [rows, tests] = vi.mocked(store.replaceCachedAssignments).mock.calls[0]!;
    expect(rows.map((r) => r.id)).toEqual(["a1", "a2"]);
    expect([...tests.keys()]).toEqual(["a1", "a2"]);
    expect(tests.get("a1")!.map((t) => t.id)).toEqual(["a1-t"]);
  });

  it("fetches the workspaces one at a time", async () => {
    vi.mocked(api.fetchStudentAssignments).mockResolvedValue([listed("a1"), listed("a2")]);
    let finishFirst: (w: AssignmentWorkspace) => void = () => {};
    vi.mocked(api.fetchAssignmentWorkspace)
      .mockReturnValueOnce(new Promise((resolve) => (finishFirst = resolve)))
      .mockResolvedValueOnce(workspace("a2"));
    const sync = syncAssignments();
    await vi.waitFor(() => expect(api.fetchAssignmentWorkspace).toHaveBeenCalledOnce());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(api.fetchAssignmentWorkspace).toHaveBeenCalledOnce();
    finishFirst(workspace("a1"));
    await expect(sync).resolves.toMatchObject({ synced: 2 });
    expect(vi.mocked(api.fetchAssignmentWorkspace).mock.calls).toEqual([["a1"], ["a2"]]);
  });

  it.each([
    ["the list", () => vi.mocked(api.fetchStudentAssignments).mockRejectedValue(new ApiError("Server down", 503))],
    [
      "a workspace",
      () => vi.mocked(api.fetchAssignmentWorkspace).mockRejectedValueOnce(new ApiError("Server down", 503)),
    ],
  ])("leaves the cache as it was when %s cannot be fetched", async (_, fail) => {
    vi.mocked(api.fetchStudentAssignments).mockResolvedValue([listed("a1"), listed("a2")]);
    vi.mocked(api.fetchAssignmentWorkspace).mockImplementation(async (id) => workspace(id));
    fail();
    await expect(syncAssignments()).rejects.toThrow("Server down");
    expect(store.replaceCachedAssignments).not.toHaveBeenCalled();
  });

  it("rejects when the cache cannot be written", async () => {
    vi.mocked(api.fetchStudentAssignments).mockResolvedValue([]);
    vi.mocked(store.replaceCachedAssignments).mockRejectedValue(new Error("disk full"));
    await expect(syncAssignments()).rejects.toThrow("disk full");
  });
});

describe("toCachedAssignment", () => {
  it("takes the content from the workspace and the progress from the list", () => {
    const w: AssignmentWorkspace = {
      ...workspace("a1"),
      name: "From the workspace",
      totalPoints: 9,
      deadlineAt: "2026-04-01T00:00:00.000Z",
      tests: [],
    };
    const l = listed("a1", {
      name: "From the list",
      sortOrder: 4,
      status: "submitted",
      bestPoints: 6,
      deadlineState: "late",
    });
    expect(toCachedAssignment(w, l)).toEqual({
      assignment: {
        id: "a1",
        name: "From the workspace",
        teacherName: "Ms Ada",
        language: "python",
        entryFileName: "main.py",
        instructionsJson: JSON.stringify(w.instructions),
        starterContent: "# start",
        totalPoints: 9,
        deadlineAt: "2026-04-01T00:00:00.000Z",
        sortOrder: 4,
        status: "submitted",
        bestPoints: 6,
        deadlineState: "late",
      },
      tests: [],
    });
  });

  it("keeps the visible tests that have an expected output, in order, with the default time-out where none is given", () => {
    const { timeoutMs: _, ...withoutTimeout } = test("absent", { sortOrder: 4 });
    const w = workspace("a1", [
      test("t1", { input: "3\n", expectedOutput: "9\n", points: 2, timeoutMs: 500, sortOrder: 1 }),
      test("no-output", { expectedOutput: null }),
      test("hidden", { visibility: "hidden" }),
      test("null", { timeoutMs: null, sortOrder: 3 }),
      withoutTimeout,
    ]);
    expect(toCachedAssignment(w, listed("a1")).tests).toEqual([
      { id: "t1", input: "3\n", expectedOutput: "9\n", points: 2, timeoutMs: 500, sortOrder: 1 },
      { id: "null", input: null, expectedOutput: "ok\n", points: 1, timeoutMs: 2000, sortOrder: 3 },
      { id: "absent", input: null, expectedOutput: "ok\n", points: 1, timeoutMs: 2000, sortOrder: 4 },
    ]);
  });
});

describe("the workspace refresh", () => {
  const saves = [
    { projectId: "p1", nodeId: "n1", content: "one" },
    { projectId: "p1", nodeId: "n2", content: "two" },
    { projectId: "p2", nodeId: "n3", content: "three" },
  ];

  /** Every push and forget, in call order. */
  function log() {
    const calls: string[] = [];
    vi.mocked(api.saveProjectNodeContent).mockImplementation(async (p, n, c) => {
      calls.push(`push ${p}/${n}=${c}`);
    });
    vi.mocked(store.deletePushedProjectSave).mockImplementation(async (n, c) => {
      calls.push(`forget ${n}=${c}`);
    });
    return calls;
  }

  it("pushes each waiting save oldest first and forgets it only while it still holds what was pushed", async () => {
    vi.mocked(store.listPendingProjectSaves).mockResolvedValue(saves);
    const calls = log();
    await pushPendingProjectSaves();
    expect(calls).toEqual([
      "push p1/n1=one",
      "forget n1=one",
      "push p1/n2=two",
      "forget n2=two",
      "push p2/n3=three",
      "forget n3=three",
    ]);
    expect(store.deletePendingProjectSave).not.toHaveBeenCalled();
  });

  it("stops at the first save the service refuses and leaves it and the later ones waiting", async () => {
    vi.mocked(store.listPendingProjectSaves).mockResolvedValue(saves);
    const calls = log();
    vi.mocked(api.saveProjectNodeContent).mockImplementation(async (p, n, c) => {
      calls.push(`push ${p}/${n}=${c}`);
      if (n === "n2") throw new ApiError("No such file.", 404);
    });
    await expect(refreshProjects()).rejects.toThrow("No such file.");
    expect(calls).toEqual(["push p1/n1=one", "forget n1=one", "push p1/n2=two"]);
    expect(api.fetchProjectList).not.toHaveBeenCalled();
    expect(store.replaceCachedProjects).not.toHaveBeenCalled();
  });

  it("replaces the cached workspaces with the download after the push, and answers them", async () => {
    vi.mocked(store.listPendingProjectSaves).mockResolvedValue(saves.slice(0, 1));
    const calls = log();
    serveProjects(projects(2));
    vi.mocked(api.fetchProjectList).mockImplementation(async () => {
      calls.push("download");
      return projects(2);
    });
    await expect(refreshProjects()).resolves.toEqual(projects(2));
    expect(calls).toEqual(["push p1/n1=one", "forget n1=one", "download"]);
    expect(store.replaceCachedProjects).toHaveBeenCalledExactlyOnceWith(projects(2));
  });

  it("leaves the cache as it was when the download fails", async () => {
    serveProjects(new ApiError("Server down", 503));
    await expect(refreshProjects()).rejects.toThrow("Server down");
    expect(store.replaceCachedProjects).not.toHaveBeenCalled();
  });
});

describe("failureReason", () => {
  it.each<[string, unknown, string]>([
    ["an ApiError", new ApiError("Deadline passed.", 422), "Deadline passed."],
    ["another error", new Error("disk full"), "disk full"],
    ["an error without a message", new Error(""), "no reason given"],
    ["a thrown text", "boom", "no reason given"],
    ["nothing", null, "no reason given"],
  ])("of %s", (_, error, expected) => {
    expect(failureReason(error)).toBe(expected);
  });
});

describe("texts over the limit of local files", () => {
  it.each([
    ["empty", "", false],
    ["ASCII at the limit", "a".repeat(MAX_SERVICE_TEXT_BYTES), false],
    ["ASCII one byte over", "a".repeat(MAX_SERVICE_TEXT_BYTES + 1), true],
    ["two-byte letters at the limit", "é".repeat(MAX_SERVICE_TEXT_BYTES / 2), false],
    ["three-byte letters over it in fewer units", "€".repeat(MAX_SERVICE_TEXT_BYTES / 3 + 1), true],
    ["pairs of units of four bytes at the limit", "😀".repeat(MAX_SERVICE_TEXT_BYTES / 4), false],
  ])("%s: %#", (_, text, over) => {
    expect(overTextLimit(text)).toBe(over);
  });

  it("leaves out an assignment and a workspace file over it, names both, and takes everything else", async () => {
    world({ assignments: 3, workspaces: 2 });
    const huge = "x".repeat(MAX_SERVICE_TEXT_BYTES + 1);
    vi.mocked(api.fetchAssignmentWorkspace).mockImplementation(async (id) =>
      id === "a1" ? { ...workspace(id), file: { content: huge } } : workspace(id),
    );
    const node = (id: string, content: string | null) => ({
      id,
      projectId: "p1",
      parentId: null,
      type: "file" as const,
      name: `${id}.py`,
      content,
      language: "python",
      sortOrder: 0,
    });
    const [first, second] = projects(2);
    serveProjects([first!, { ...second!, files: [node("big", huge), node("ok", "1")] }]);

    const result = await runFullSync();
    expect(result).toMatchObject({
      phase: "done",
      message: 'Synced: 2 assignments, 2 workspaces, "Listed a1", "big.py" in "P1" left out (over 8 MiB).',
      assignments: { synced: 2 },
    });
    const cached = vi.mocked(store.replaceCachedAssignments).mock.calls.at(-1)![0];
    expect(cached.map((row) => row.id)).toEqual(["a0", "a2"]);
    const cachedProjects = vi.mocked(store.replaceCachedProjects).mock.calls.at(-1)![0];
    expect(cachedProjects.map((project) => project.files.map((file) => file.id))).toEqual([[], ["ok"]]);
  });
});

describe("items with a field the cache cannot hold", () => {
  // What JSON's 1e400 reads as.
  const beyondDoubles = JSON.parse("1e400") as number;

  it.each([
    ["a sort order JSON gives as Infinity", { sortOrder: beyondDoubles }],
    ["a sort order that is text", { sortOrder: "3" }],
    ["no sort order", { sortOrder: undefined }],
    ["a kind that is neither file nor folder", { type: "link" }],
    ["a content that is no text", { content: 5 }],
  ])("leaves out a file with %s and names it", (_, extra) => {
    const project = { ...projects(2)[1]!, files: [node("bad", extra), node("ok")] };
    expect(withoutOddRecords([project])).toEqual({
      projects: [{ ...project, files: [node("ok")] }],
      leftOut: [{ item: '"bad.py" in "P1"', reason: "unreadable" }],
    });
  });

  it("leaves out a folder with everything inside it, and a workspace whose own fields cannot be read", () => {
    const folder = node("src", { type: "folder", name: "src", content: null, sortOrder: Infinity });
    const inner = node("inner", { type: "folder", parentId: "src", content: null });
    const deep = node("deep", { parentId: "inner" });
    const project = { ...projects(2)[1]!, files: [folder, inner, deep, node("top")] };
    const broken = { ...projects(1)[0]!, updatedAt: null } as unknown as Project;
    expect(withoutOddRecords([broken, project])).toEqual({
      projects: [{ ...project, files: [node("top")] }],
      leftOut: [
        { item: '"P0"', reason: "unreadable" },
        { item: '"src" in "P1"', reason: "unreadable" },
      ],
    });
  });

  it("the full sync caches the rest and names what it left out", async () => {
    world({ assignments: 3, workspaces: 2 });
    vi.mocked(api.fetchAssignmentWorkspace).mockImplementation(async (id) =>
      id === "a1" ? { ...workspace(id), totalPoints: Infinity } : workspace(id),
    );
    const [first, second] = projects(2);
    serveProjects([first!, { ...second!, files: [node("app", { sortOrder: beyondDoubles }), node("ok")] }]);

    const result = await runFullSync();
    expect(result).toMatchObject({
      phase: "done",
      message: 'Synced: 2 assignments, 2 workspaces, "Listed a1", "app.py" in "P1" left out (unreadable).',
    });
    const cached = vi.mocked(store.replaceCachedAssignments).mock.calls.at(-1)![0];
    expect(cached.map((row) => row.id)).toEqual(["a0", "a2"]);
    const cachedProjects = vi.mocked(store.replaceCachedProjects).mock.calls.at(-1)![0];
    expect(cachedProjects.map((project) => project.files.map((file) => file.id))).toEqual([[], ["ok"]]);
  });
});

describe("records that would hide others", () => {
  const folder = (id: string, projectId: string, parentId: string | null = null) =>
    node(id, { projectId, type: "folder", name: id, content: null, language: null, parentId });
  const workspaceOf = (id: string, name: string, files: ProjectNode[]): Project => ({
    id,
    name,
    createdAt: "c",
    updatedAt: "u",
    files,
  });

  it.each<[string, Project[], string[][], [string, string][]]>([
    [
      "a file id that another workspace has",
      [
        workspaceOf("p1", "Lab", [node("shared", { projectId: "p1", name: "lab.py" })]),
        workspaceOf("p2", "Home", [
          node("shared", { projectId: "p2", name: "home.py" }),
          node("own", { projectId: "p2" }),
        ]),
      ],
      [["shared"], ["own"]],
      [['"home.py" in "Home"', "repeated id"]],
    ],
    [
      "a file id repeated inside one workspace",
      [
        workspaceOf("p1", "Lab", [
          node("twice", { projectId: "p1", name: "first.py" }),
          node("twice", { projectId: "p1", name: "second.py" }),
        ]),
      ],
      [["twice"]],
      [['"second.py" in "Lab"', "repeated id"]],
    ],
    [
      "a workspace listed twice",
      [
        workspaceOf("p1", "Lab", [node("a", { projectId: "p1" })]),
        workspaceOf("p1", "Lab", [node("a", { projectId: "p1" })]),
      ],
      [["a"]],
      [['"Lab"', "repeated id"]],
    ],
    [
      "a file whose folder is missing, with a folder below it",
      [
        workspaceOf("p1", "Lab", [
          node("top", { projectId: "p1" }),
          node("lost", { projectId: "p1", parentId: "gone" }),
          folder("astray", "p1", "gone"),
          node("under", { projectId: "p1", parentId: "astray" }),
        ]),
      ],
      [["top"]],
      [
        ['"lost.py" in "Lab"', "no place in the workspace"],
        ['"astray" in "Lab"', "no place in the workspace"],
      ],
    ],
    [
      "folders in a loop with a file inside, and a folder inside itself",
      [
        workspaceOf("p1", "Lab", [
          folder("ring-a", "p1", "ring-b"),
          folder("ring-b", "p1", "ring-a"),
          node("inside", { projectId: "p1", parentId: "ring-b" }),
          folder("self", "p1", "self"),
          node("top", { projectId: "p1" }),
        ]),
      ],
      [["top"]],
      [
        ['"ring-a" in "Lab"', "no place in the workspace"],
        ['"ring-b" in "Lab"', "no place in the workspace"],
        ['"self" in "Lab"', "no place in the workspace"],
      ],
    ],
    [
      "names that are no plain part of a path, one a folder with a file inside",
      [
        workspaceOf("p1", "Lab", [
          node("up", { projectId: "p1", name: "../../x.py" }),
          node("back", { projectId: "p1", name: "a\\b.py" }),
          node("empty", { projectId: "p1", name: "" }),
          folder("dots", "p1"),
          node("inner", { projectId: "p1", parentId: "dots" }),
          node("main", { projectId: "p1" }),
        ]),
      ].map((project) => ({
        ...project,
        files: project.files.map((n) => (n.id === "dots" ? { ...n, name: ".." } : n)),
      })),
      [["main"]],
      [
        ['"../../x.py" in "Lab"', "name not allowed"],
        ['"a\\b.py" in "Lab"', "name not allowed"],
        ['"" in "Lab"', "name not allowed"],
        ['".." in "Lab"', "name not allowed"],
      ],
    ],
  ])("%s: the rest is kept and what was left out is named", (_, given, kept, named) => {
    const result = withoutOddRecords(given);
    expect(result.projects.map((project) => project.files.map((file) => file.id))).toEqual(kept);
    expect(result.leftOut.map(({ item, reason }) => [item, reason])).toEqual(named);
  });

  it("a workspace without odd records is kept as it came", () => {
    const project = workspaceOf("p1", "Lab", [folder("src", "p1"), node("main", { projectId: "p1", parentId: "src" })]);
    expect(withoutOddRecords([project]).projects[0]).toBe(project);
  });

  it.each<[string, (id: string) => WorkspaceTest[]]>([
    ["a test id another assignment has", (id) => [test(`t-${id}`), ...(id === "a2" ? [] : [test("t-shared")])]],
    ["a test id repeated inside one assignment", (id) => (id === "a1" ? [test("t1"), test("t1")] : [test(`t-${id}`)])],
  ])("an assignment with %s is left out and named, and the others sync", async (_, testsOf) => {
    world({ assignments: 3, workspaces: 1 });
    vi.mocked(api.fetchAssignmentWorkspace).mockImplementation(async (id) => workspace(id, testsOf(id)));
    const result = await runFullSync();
    expect(result).toMatchObject({
      phase: "done",
      message: 'Synced: 2 assignments, 1 workspace, "Listed a1" left out (repeated id).',
      assignments: { synced: 2 },
    });
    const [cached, tests] = vi.mocked(store.replaceCachedAssignments).mock.calls.at(-1)!;
    expect(cached.map((row) => row.id)).toEqual(["a0", "a2"]);
    expect([...tests.values()].flat().map((t) => t.id)).toEqual([
      ...new Set([...tests.values()].flat().map((t) => t.id)),
    ]);
  });

  it("the full sync names each kind of record left out, in one sentence", async () => {
    world({ assignments: 1 });
    serveProjects([
      workspaceOf("p0", "Lab", [
        node("main", { projectId: "p0" }),
        node("main", { projectId: "p0", name: "again.py" }),
      ]),
      workspaceOf("p1", "Home", [
        node("up", { projectId: "p1", name: "../../x.py" }),
        node("lost", { projectId: "p1", parentId: "gone" }),
      ]),
    ]);
    const result = await runFullSync();
    expect(result.message).toBe(
      'Synced: 1 assignments, 2 workspaces, "again.py" in "Lab" left out (repeated id), ' +
        '"lost.py" in "Home" left out (no place in the workspace), "../../x.py" in "Home" left out (name not allowed).',
    );
    const cachedProjects = vi.mocked(store.replaceCachedProjects).mock.calls.at(-1)![0];
    expect(cachedProjects.map((project) => project.files.map((file) => file.name))).toEqual([["main.py"], []]);
  });
});

describe("one workspace the service cannot give", () => {
  const missing = new ApiError("That workspace does not exist.", 404);

  it("asks for every listed workspace at once and keeps the listed order", async () => {
    const [first, second] = projects(2);
    serveProjects([second!, first!]);
    let sawSecond: () => void = () => {};
    const secondAsked = new Promise<void>((resolve) => (sawSecond = resolve));
    vi.mocked(api.fetchProject).mockImplementation(async (id) => {
      // The first listed is answered only once the second has been asked for.
      if (id === "p1") await secondAsked;
      else sawSecond();
      return id === "p1" ? second! : first!;
    });
    await expect(refreshProjects()).resolves.toEqual([second, first]);
  });

  it.each<[string, unknown, string[]]>([
    // JSON reads 98765432109876543210 as 98765432109876540000: asking for that would ask for another workspace.
    ["an id beyond what a number holds exactly", JSON.parse("98765432109876543210"), ['"Odd"']],
    ["an id that is a small number", 7, ['"Odd"']],
    ["no id", undefined, ['"Odd"']],
  ])("a listed entry with %s is not asked for, is named, and the others sync", async (_, id, named) => {
    world({ assignments: 1, workspaces: 2 });
    vi.mocked(api.fetchProjectList).mockResolvedValue([
      { id: "p0", name: "P0" },
      { id, name: "Odd" },
      { id: "p1", name: "P1" },
    ]);
    const result = await runFullSync();
    expect(result).toMatchObject({
      phase: "done",
      message: `Synced: 1 assignments, 2 workspaces, ${named.join(", ")} left out (unreadable).`,
    });
    expect(vi.mocked(api.fetchProject).mock.calls.map(([asked]) => asked)).toEqual(["p0", "p1"]);
    expect(vi.mocked(store.replaceCachedProjects).mock.calls.at(-1)![0]).toEqual(projects(2));
  });

  it("a workspace whose download fails keeps its cached copy, is named with the reason, and the others sync", async () => {
    world({ assignments: 1 });
    const [first, second, third] = projects(3);
    serveProjects([first!, second!, third!], { p1: missing });
    const cachedSecond = { ...second!, name: "P1 as cached", files: [] };
    vi.mocked(store.listCachedProjects).mockResolvedValue([cachedSecond]);
    const result = await runFullSync();
    expect(result).toMatchObject({
      phase: "done",
      message: 'Synced: 1 assignments, 3 workspaces, "P1" left out (That workspace does not exist.).',
    });
    expect(vi.mocked(store.replaceCachedProjects).mock.calls.at(-1)![0]).toEqual([first, cachedSecond, third]);
  });

  it("a workspace that fails and was never cached is only named", async () => {
    world({ assignments: 1 });
    const [first, second] = projects(2);
    serveProjects([first!, second!], { p0: missing });
    vi.mocked(store.listCachedProjects).mockResolvedValue([]);
    const result = await runFullSync();
    expect(result.message).toBe('Synced: 1 assignments, 1 workspace, "P0" left out (That workspace does not exist.).');
    expect(vi.mocked(store.replaceCachedProjects).mock.calls.at(-1)![0]).toEqual([second]);
  });

  it("when every download fails the workspaces fail as one and the cache is left as it was", async () => {
    world({ assignments: 1 });
    serveProjects(projects(2), { p0: new ApiError("Server down", 503), p1: missing });
    const result = await runFullSync();
    expect(result).toMatchObject({
      phase: "failed",
      message: "Synced: 1 assignments, workspaces (Server down) failed.",
    });
    expect(store.replaceCachedProjects).not.toHaveBeenCalled();
  });
});
