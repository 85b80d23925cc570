import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, submitAssignment, syncAssignmentDraft, type SubmissionVerdict } from "./apiClient";
import { setClock } from "./clock";
import * as store from "./offlineStore";
import type { OutboundSubmission } from "./offlineStore";
import { drainOutboundQueue, isRetryable, nextAttemptTime, outboundQueueSummary } from "./outboundQueue";

vi.mock("./offlineStore", () => ({
  listDueSubmissions: vi.fn(),
  listUnsentSubmissions: vi.fn(),
  loadUnsentSubmission: vi.fn(),
  markSubmissionSent: vi.fn(),
  recordSubmissionFailure: vi.fn(),
}));

vi.mock("./apiClient", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./apiClient")>()),
  submitAssignment: vi.fn(),
  syncAssignmentDraft: vi.fn(),
}));

const T0 = Date.parse("2026-03-01T10:00:00.000Z");
const iso = (ms: number) => new Date(ms).toISOString();

type Row = OutboundSubmission & { sentAt: string | null };

/** The queue table as the store keeps it; the store's operations are served from it. */
let table: Row[];

function row(id: string, extra: Partial<Row> = {}): Row {
  return {
    id,
    kind: "submission",
    assignmentId: `a-${id}`,
    idempotencyKey: `key-${id}`,
    fileName: "main.py",
    fileContent: `print("${id}")`,
    fileLanguage: "python",
    localPoints: null,
    localAvailable: null,
    createdAt: iso(T0 - 60_000),
    attempts: 0,
    lastError: null,
    nextAttemptAt: iso(T0 - 60_000),
    gaveUp: false,
    sentAt: null,
    ...extra,
  };
}

const record = ({ sentAt: _, ...rest }: Row): OutboundSubmission => ({ ...rest });
const unsent = () => table.filter((r) => r.sentAt === null).sort((a, b) => a.createdAt.localeCompare(b.createdAt));
const find = (id: string) => table.find((r) => r.id === id)!;

/** What the service does with each row it is sent, by row id; rows not named are accepted. */
let service: Record<string, () => SubmissionVerdict | Promise<SubmissionVerdict>>;
const verdict = (points: number): SubmissionVerdict => ({
  completed: true,
  validation: { results: [{ passed: true, pointsAwarded: points, pointsAvailable: points }] },
});
const sentIds: string[] = [];

beforeEach(() => {
  table = [];
  service = {};
  sentIds.length = 0;
  setClock({ now: () => T0 });
  vi.spyOn(navigator, "onLine", "get").mockReturnValue(true);

  vi.mocked(store.listUnsentSubmissions).mockImplementation(async () => unsent().map(record));
  vi.mocked(store.listDueSubmissions).mockImplementation(async (now) =>
    unsent()
      .filter((r) => !r.gaveUp && (r.nextAttemptAt === null || r.nextAttemptAt <= now))
      .map(record),
  );
  vi.mocked(store.loadUnsentSubmission).mockImplementation(async (id) => {
    const found = table.find((r) => r.id === id && r.sentAt === null);
    return found ? record(found) : null;
  });
  vi.mocked(store.markSubmissionSent).mockImplementation(async (id) => {
    find(id).sentAt = iso(T0);
  });
  vi.mocked(store.recordSubmissionFailure).mockImplementation(async (id, error, nextAttemptAt, gaveUp) => {
    Object.assign(find(id), { attempts: find(id).attempts + 1, lastError: error, nextAttemptAt, gaveUp });
  });
  const send = async (id: string) => {
    sentIds.push(id);
    return (service[id] ?? (() => verdict(1)))();
  };
  vi.mocked(submitAssignment).mockImplementation(async (assignmentId) => send(assignmentId.slice(2)));
  vi.mocked(syncAssignmentDraft).mockImplementation(async (assignmentId) => {
    await send(assignmentId.slice(2));
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.clearAllMocks();
  setClock(null);
});

const fails = (error: unknown) => () => {
  throw error;
};

describe("drainOutboundQueue", () => {
  it("sends nothing while offline and counts every unsent row", async () => {
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    table = [
      row("due"),
      row("stuck", { gaveUp: true, nextAttemptAt: null }),
      row("later", { nextAttemptAt: iso(T0 + 1) }),
    ];
    const before = structuredClone(table);
    await expect(drainOutboundQueue()).resolves.toEqual({ sent: 0, failed: 0, remaining: 3, submissions: [] });
    expect(sentIds).toEqual([]);
    expect(table).toEqual(before);
  });

  it("of an empty queue sends nothing", async () => {
    await expect(drainOutboundQueue()).resolves.toEqual({ sent: 0, failed: 0, remaining: 0, submissions: [] });
  });

  it("sends the due rows oldest first, drafts without and hand-ins with their verdicts", async () => {
    table = [
      row("hand-in", { createdAt: iso(T0 - 999), nextAttemptAt: iso(T0 - 999) }),
      row("draft", { kind: "workspace", createdAt: iso(T0 - 1000), nextAttemptAt: iso(T0 - 1000) }),
      row("retried", { attempts: 3, lastError: "Server down", nextAttemptAt: null, createdAt: iso(T0 - 5) }),
      row("later", { nextAttemptAt: iso(T0 + 1) }),
      row("stuck", { gaveUp: true, nextAttemptAt: null }),
      row("done", { sentAt: iso(T0 - 1) }),
    ];
    service["hand-in"] = () => verdict(7);
    service.retried = () => verdict(3);
    const result = await drainOutboundQueue();
    expect(sentIds).toEqual(["draft", "hand-in", "retried"]);
    expect(result).toEqual({
      sent: 3,
      failed: 0,
      remaining: 2,
      submissions: [
        { submissionId: "hand-in", assignmentId: "a-hand-in", verdict: verdict(7) },
        { submissionId: "retried", assignmentId: "a-retried", verdict: verdict(3) },
      ],
    });
    const file = { name: "main.py", content: 'print("draft")', language: "python" };
    expect(syncAssignmentDraft).toHaveBeenCalledWith("a-draft", file);
    expect(submitAssignment).toHaveBeenCalledWith("a-hand-in", "key-hand-in", { ...file, content: 'print("hand-in")' });
    expect(table.filter((r) => r.sentAt !== null).map((r) => r.id)).toEqual(["hand-in", "draft", "retried", "done"]);
  });

  // The wait after each failure that may be tried again, by the row's attempts after it; null: given up.
  it.each([
    [0, 30_000],
    [1, 60_000],
    [2, 120_000],
    [3, 240_000],
    [4, 480_000],
    [5, 960_000],
    [6, 1_800_000],
    [7, null],
    // A row given up after its eighth attempt and made due again gets one more try.
    [8, null],
  ])("a row with %i failed attempts that fails again waits %j ms", async (attempts, wait) => {
    table = [row("r", { attempts, lastError: attempts ? "Earlier" : null })];
    service.r = fails(new ApiError("Server down", 503));
    await expect(drainOutboundQueue()).resolves.toEqual({ sent: 0, failed: 1, remaining: 1, submissions: [] });
    const next = wait === null ? null : iso(T0 + wait);
    expect(store.recordSubmissionFailure).toHaveBeenCalledExactlyOnceWith("r", "Server down", next, wait === null);
    expect(find("r")).toMatchObject({ attempts: attempts + 1, gaveUp: wait === null, nextAttemptAt: next });
    if (wait !== null) expect(nextAttemptTime(attempts + 1)).toBe(next);
  });

  it.each<[string, unknown, string]>([
    ["400", new ApiError("Bad file.", 400), "Bad file."],
    ["401", new ApiError("Your session has expired.", 401), "Your session has expired."],
    ["403", new ApiError("Not your class.", 403), "Not your class."],
    ["404", new ApiError("No such assignment.", 404), "No such assignment."],
    ["422", new ApiError("Deadline passed.", 422), "Deadline passed."],
    ["499", new ApiError("Closed.", 499), "Closed."],
  ])("a %s reply gives the row up at once and the run goes on", async (_, error, message) => {
    table = [row("first", { createdAt: iso(T0 - 2) }), row("second", { createdAt: iso(T0 - 1) })];
    service.first = fails(error);
    await expect(drainOutboundQueue()).resolves.toEqual({
      sent: 1,
      failed: 1,
      remaining: 1,
      submissions: [{ submissionId: "second", assignmentId: "a-second", verdict: verdict(1) }],
    });
    expect(find("first")).toMatchObject({ attempts: 1, gaveUp: true, nextAttemptAt: null, lastError: message });
    expect(isRetryable(error)).toBe(false);
  });

  it.each<[string, unknown, string]>([
    ["no connection", new ApiError("No connection to Tavelorn.", 0), "No connection to Tavelorn."],
    ["a 500 reply", new ApiError("Internal error.", 500), "Internal error."],
    ["a 503 reply", new ApiError("Server down", 503), "Server down"],
    ["a 399 reply", new ApiError("Odd.", 399), "Odd."],
    ["another error", new TypeError("fetch failed"), "fetch failed"],
    ["a thrown text", "boom", "Sending failed."],
    ["a thrown object", { reason: "x" }, "Sending failed."],
  ])("%s backs the row off and ends the run before the rows after it", async (_, error, message) => {
    table = [row("first", { createdAt: iso(T0 - 2) }), row("second", { createdAt: iso(T0 - 1) })];
    service.first = fails(error);
    await expect(drainOutboundQueue()).resolves.toEqual({ sent: 0, failed: 1, remaining: 2, submissions: [] });
    expect(sentIds).toEqual(["first"]);
    expect(find("first")).toMatchObject({
      attempts: 1,
      gaveUp: false,
      nextAttemptAt: iso(T0 + 30_000),
      lastError: message,
    });
    expect(find("second")).toMatchObject({ attempts: 0, sentAt: null });
    expect(isRetryable(error)).toBe(true);
  });

  it("counts a row the service accepted but the store could not mark as a failed send", async () => {
    table = [row("r")];
    vi.mocked(store.markSubmissionSent).mockRejectedValueOnce(new Error("database is locked"));
    await expect(drainOutboundQueue()).resolves.toEqual({ sent: 0, failed: 1, remaining: 1, submissions: [] });
    expect(find("r")).toMatchObject({ attempts: 1, gaveUp: false, lastError: "database is locked", sentAt: null });
  });

  it("does not send a row cancelled or replaced while the run is sending an earlier one", async () => {
    table = [
      row("first", { createdAt: iso(T0 - 3) }),
      row("cancelled", { createdAt: iso(T0 - 2) }),
      row("old-draft", { kind: "workspace", assignmentId: "a-draft", createdAt: iso(T0 - 1) }),
    ];
    service.first = () => {
      // The user cancels one row, and a newer draft replaces the other, while this one is on its way.
      table = table.filter((r) => r.id !== "cancelled" && r.id !== "old-draft");
      table.push(row("new-draft", { kind: "workspace", createdAt: iso(T0) }));
      return verdict(1);
    };
    const result = await drainOutboundQueue();
    expect(sentIds).toEqual(["first"]);
    // The newer draft came after the run read its rows: it waits for the next drain.
    expect(result).toMatchObject({ sent: 1, failed: 0, remaining: 1 });
  });

  it("gives every caller the drain that is running, and starts a new one once it has ended", async () => {
    table = [row("r")];
    let accept: (v: SubmissionVerdict) => void = () => {};
    service.r = () => new Promise((resolve) => (accept = resolve));
    const first = drainOutboundQueue();
    const second = drainOutboundQueue();
    const third = drainOutboundQueue();
    expect(second).toBe(first);
    expect(third).toBe(first);
    await vi.waitFor(() => expect(sentIds).toEqual(["r"]));
    accept(verdict(2));
    const [a, b] = await Promise.all([first, second]);
    expect(b).toBe(a);
    expect(a).toEqual({
      sent: 1,
      failed: 0,
      remaining: 0,
      submissions: [{ submissionId: "r", assignmentId: "a-r", verdict: verdict(2) }],
    });
    expect(store.listDueSubmissions).toHaveBeenCalledOnce();
    await drainOutboundQueue();
    expect(store.listDueSubmissions).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["reading the due rows", () => vi.mocked(store.listDueSubmissions)],
    ["counting the rows left", () => vi.mocked(store.listUnsentSubmissions)],
  ])("rejects when the store fails %s, and the next call drains anew", async (_, failing) => {
    table = [row("r")];
    failing().mockRejectedValueOnce(new Error("disk I/O error"));
    await expect(drainOutboundQueue()).rejects.toThrow("disk I/O error");
    await expect(drainOutboundQueue()).resolves.toMatchObject({ remaining: 0 });
  });

  it("asks for the rows due at the clock's time", async () => {
    await drainOutboundQueue();
    expect(store.listDueSubmissions).toHaveBeenCalledWith("2026-03-01T10:00:00.000Z");
  });
});

describe("outboundQueueSummary", () => {
  it.each<[string, Partial<Row>[], { waiting: number; stuck: number; lastError: string | null }]>([
    ["an empty queue", [], { waiting: 0, stuck: 0, lastError: null }],
    ["rows without errors", [{}, { attempts: 0 }], { waiting: 2, stuck: 0, lastError: null }],
    [
      "a waiting row's error",
      [{ lastError: "" }, { lastError: "Server down" }, { lastError: "Later error" }],
      { waiting: 3, stuck: 0, lastError: "Server down" },
    ],
    [
      "a given-up row's error before an older waiting row's",
      [
        { lastError: "Server down" },
        { gaveUp: true, lastError: "Deadline passed." },
        { gaveUp: true, lastError: "Other" },
      ],
      { waiting: 3, stuck: 2, lastError: "Deadline passed." },
    ],
    [
      "a waiting row's error when the given-up row has none",
      [{ gaveUp: true, lastError: null }, { lastError: "Server down" }],
      { waiting: 2, stuck: 1, lastError: "Server down" },
    ],
    ["sent rows not at all", [{ sentAt: iso(T0), lastError: "Old" }], { waiting: 0, stuck: 0, lastError: null }],
  ])("of %s", async (_, rows, expected) => {
    table = rows.map((extra, i) => row(`r${i}`, { createdAt: iso(T0 + i), ...extra }));
    await expect(outboundQueueSummary()).resolves.toEqual(expected);
  });
});
