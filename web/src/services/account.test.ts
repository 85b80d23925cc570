import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { confirm } from "../host/dialog";
import {
  resetAccountFlows,
  signInAccount,
  signOutAccount,
  syncAccount,
  syncAccountNow,
  SIGN_IN_DECLINED,
} from "./account";
import { ApiError, clearToken, createAccount, signIn, type SessionData } from "./apiClient";
import { loadAccount, retryAllSubmissions, saveAccount, wipeAccountData, type Account } from "./offlineStore";
import { drainOutboundQueue, outboundQueueSummary, type DrainResult, type QueueSummary } from "./outboundQueue";
import { runFullSync, type SyncResult } from "./syncEngine";

// Every step the flows take goes into one log, so that their order can be checked.
const steps: string[] = [];
const logged =
  <T>(name: string, answer: () => T) =>
  async () => {
    steps.push(name);
    return answer();
  };

vi.mock("../host/dialog", () => ({ confirm: vi.fn() }));
vi.mock("./apiClient", async (original) => ({
  ...(await original<typeof import("./apiClient")>()),
  signIn: vi.fn(),
  createAccount: vi.fn(),
  clearToken: vi.fn(),
}));
vi.mock("./offlineStore", () => ({
  loadAccount: vi.fn(),
  saveAccount: vi.fn(),
  wipeAccountData: vi.fn(),
  retryAllSubmissions: vi.fn(),
}));
vi.mock("./outboundQueue", () => ({ drainOutboundQueue: vi.fn(), outboundQueueSummary: vi.fn() }));
vi.mock("./syncEngine", () => ({ runFullSync: vi.fn() }));

const ana: SessionData = { id: "u1", email: "ana@example.com", name: "Ana", role: "student" };
const tom: SessionData = { id: "u2", email: "tom@example.com", name: "Tom", role: "teacher" };
const cachedAna: Account = { ...ana, lastSyncedAt: "2026-03-01T10:00:00.000Z" };

const summary = (waiting: number, lastError: string | null = null): QueueSummary => ({
  waiting,
  stuck: 0,
  lastError,
});
const drained = (remaining: number): DrainResult => ({ sent: 0, failed: remaining, remaining, submissions: [] });
const syncResult: SyncResult = {
  phase: "done",
  message: "Everything is up to date.",
  at: "2026-03-02T08:00:00.000Z",
  assignments: null,
  queued: 0,
  submissions: [],
};

let online = true;

beforeEach(() => {
  vi.clearAllMocks();
  steps.length = 0;
  online = true;
  vi.spyOn(navigator, "onLine", "get").mockImplementation(() => online);
  vi.mocked(confirm).mockImplementation(async (text) => {
    steps.push(`ask: ${text}`);
    return false;
  });
  vi.mocked(signIn).mockImplementation(logged("signIn", () => ana));
  vi.mocked(createAccount).mockImplementation(logged("createAccount", () => ana));
  vi.mocked(clearToken).mockImplementation(() => void steps.push("clearToken"));
  vi.mocked(loadAccount).mockImplementation(logged("loadAccount", () => null));
  vi.mocked(saveAccount).mockImplementation(logged("saveAccount", () => undefined));
  vi.mocked(wipeAccountData).mockImplementation(logged("wipe", () => undefined));
  vi.mocked(retryAllSubmissions).mockImplementation(logged("retryAll", () => undefined));
  vi.mocked(outboundQueueSummary).mockImplementation(logged("summary", () => summary(0)));
  vi.mocked(drainOutboundQueue).mockImplementation(logged("drain", () => drained(0)));
  vi.mocked(runFullSync).mockImplementation(logged("sync", () => syncResult));
});

afterEach(() => {
  resetAccountFlows();
  vi.restoreAllMocks();
});

const answer = (yes: boolean) =>
  vi.mocked(confirm).mockImplementationOnce(async (text) => {
    steps.push(`ask: ${text}`);
    return yes;
  });

/** A promise with its resolve at hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("signing out", () => {
  it("forgets the token and wipes the account's data without a question when nothing waits", async () => {
    const beforeWipe = vi.fn(() => void steps.push("beforeWipe"));
    await expect(signOutAccount({ beforeWipe })).resolves.toBe(true);
    expect(steps).toEqual(["summary", "beforeWipe", "clearToken", "wipe"]);
  });

  it("sends the waiting work with the token still there and asks nothing when all of it went", async () => {
    vi.mocked(outboundQueueSummary).mockImplementation(logged("summary", () => summary(2)));
    await expect(signOutAccount()).resolves.toBe(true);
    expect(steps).toEqual(["summary", "drain", "clearToken", "wipe"]);
  });

  it.each([
    [
      "with what the drain left and the last error",
      summary(3, "The deadline has passed."),
      () => drained(1),
      1,
      "1 piece of work could not be sent to Tavelorn. Signing out deletes them from this computer.\n\n" +
        "The last attempt said: The deadline has passed.\n\nSign out and lose them?",
    ],
    [
      "with every waiting row when the drain failed",
      summary(2),
      () => {
        throw new Error("database is locked");
      },
      2,
      "2 pieces of work could not be sent to Tavelorn. Signing out deletes them from this computer.\n\n" +
        "Sign out and lose them?",
    ],
  ])("asks online %s, and a no changes nothing", async (_name, before, drain, waiting, question) => {
    vi.mocked(outboundQueueSummary).mockImplementation(logged("summary", () => before));
    vi.mocked(drainOutboundQueue).mockImplementation(logged("drain", drain));
    const beforeWipe = vi.fn();
    const afterDrain = (waiting: number) => void steps.push(`waiting: ${waiting}`);
    await expect(signOutAccount({ beforeWipe, afterDrain })).resolves.toBe(false);
    expect(steps).toEqual(["summary", "drain", `waiting: ${waiting}`, `ask: ${question}`]);
    expect(beforeWipe).not.toHaveBeenCalled();
  });

  it("asks offline without trying to send, and goes ahead on yes", async () => {
    online = false;
    vi.mocked(outboundQueueSummary).mockImplementation(logged("summary", () => summary(2)));
    answer(true);
    await expect(signOutAccount()).resolves.toBe(true);
    expect(steps).toEqual([
      "summary",
      "ask: 2 items of work is waiting to be sent and you are offline. Signing out deletes it from this computer." +
        "\n\nSign out and lose it?",
      "clearToken",
      "wipe",
    ]);
    expect(confirm).toHaveBeenCalledWith(expect.any(String), { kind: "warning", buttons: "YesNo" });
  });

  it("waits for a running sync before it looks at the queue", async () => {
    const sync = deferred<SyncResult>();
    vi.mocked(runFullSync).mockImplementationOnce(async () => {
      steps.push("sync starts");
      const result = await sync.promise;
      steps.push("sync writes");
      return result;
    });
    const synced = syncAccount();
    const signedOut = signOutAccount();
    await settle();
    expect(steps).toEqual(["sync starts"]);
    sync.resolve(syncResult);
    await Promise.all([synced, signedOut]);
    expect(steps).toEqual(["sync starts", "sync writes", "summary", "clearToken", "wipe"]);
  });

  it("waits for the caller's reading back after a running sync, not just for the sync", async () => {
    const reread = deferred<void>();
    const synced = syncAccount(async (result) => {
      steps.push(`reload after ${result.phase}`);
      await reread.promise;
      steps.push("reloaded");
    });
    const signedOut = signOutAccount();
    await settle();
    expect(steps).toEqual(["sync", "reload after done"]);
    reread.resolve();
    await Promise.all([synced, signedOut]);
    expect(steps).toEqual(["sync", "reload after done", "reloaded", "summary", "clearToken", "wipe"]);
  });

  it("holds back a sync asked for while it waits for the answer until the wipe is done", async () => {
    vi.mocked(outboundQueueSummary).mockImplementation(logged("summary", () => summary(1)));
    vi.mocked(drainOutboundQueue).mockImplementation(logged("drain", () => drained(1)));
    const reply = deferred<boolean>();
    vi.mocked(confirm).mockImplementationOnce(() => {
      steps.push("ask");
      return reply.promise;
    });
    const signedOut = signOutAccount();
    await settle();
    const synced = syncAccount();
    await settle();
    expect(steps).toEqual(["summary", "drain", "ask"]);
    reply.resolve(true);
    await Promise.all([signedOut, synced]);
    expect(steps).toEqual(["summary", "drain", "ask", "clearToken", "wipe", "sync"]);
  });
});

describe("syncing", () => {
  it("runs one sync at a time: a second call meanwhile answers null", async () => {
    const sync = deferred<SyncResult>();
    vi.mocked(runFullSync).mockImplementationOnce(() => sync.promise);
    const first = syncAccount();
    await expect(syncAccount()).resolves.toBeNull();
    sync.resolve(syncResult);
    await expect(first).resolves.toBe(syncResult);
    await expect(syncAccount()).resolves.toBe(syncResult);
  });

  it("lets a failed sync reach the caller and frees the way for the next", async () => {
    vi.mocked(runFullSync).mockRejectedValueOnce(new Error("database is locked"));
    await expect(syncAccount()).rejects.toThrow("database is locked");
    await expect(syncAccount()).resolves.toBe(syncResult);
  });

  it("makes every unsent row due before a sync asked for now", async () => {
    await syncAccountNow();
    expect(steps).toEqual(["retryAll", "sync"]);
  });
});

describe("signing in", () => {
  it.each([
    ["no account was cached", null],
    ["the same account was cached", cachedAna],
  ])("caches the account when %s, keeping the rest", async (_name, cached) => {
    vi.mocked(loadAccount).mockImplementation(logged("loadAccount", () => cached));
    vi.mocked(outboundQueueSummary).mockImplementation(logged("summary", () => summary(4)));
    await expect(signInAccount("signin", "ana@example.com", "secret1")).resolves.toEqual({
      ...ana,
      lastSyncedAt: null,
    });
    expect(signIn).toHaveBeenCalledWith("ana@example.com", "secret1");
    expect(steps).toEqual(["signIn", "loadAccount", "saveAccount"]);
    expect(saveAccount).toHaveBeenCalledWith(ana);
  });

  it("creates the account in the sign-up mode", async () => {
    await signInAccount("signup", "new@example.com", "secret1");
    expect(createAccount).toHaveBeenCalledWith("new@example.com", "secret1");
    expect(signIn).not.toHaveBeenCalled();
  });

  it("wipes another account's data before caching the new one, asking nothing when no work waits", async () => {
    vi.mocked(signIn).mockImplementation(logged("signIn", () => tom));
    vi.mocked(loadAccount).mockImplementation(logged("loadAccount", () => cachedAna));
    await expect(signInAccount("signin", "tom@example.com", "secret1")).resolves.toMatchObject({ id: "u2" });
    expect(steps).toEqual(["signIn", "loadAccount", "summary", "wipe", "saveAccount"]);
  });

  it.each([
    [
      1,
      "1 piece of work by ana@example.com has not been sent to Tavelorn. Signing in as tom@example.com deletes it " +
        "from this computer.\n\nSign in and lose it?",
    ],
    [
      3,
      "3 pieces of work by ana@example.com have not been sent to Tavelorn. Signing in as tom@example.com deletes " +
        "them from this computer.\n\nSign in and lose them?",
    ],
  ])("asks before another account's %i unsent pieces are lost; a no drops the new session", async (n, question) => {
    vi.mocked(signIn).mockImplementation(logged("signIn", () => tom));
    vi.mocked(loadAccount).mockImplementation(logged("loadAccount", () => cachedAna));
    vi.mocked(outboundQueueSummary).mockImplementation(logged("summary", () => summary(n)));
    await expect(signInAccount("signin", "tom@example.com", "secret1")).resolves.toBeNull();
    expect(steps).toEqual(["signIn", "loadAccount", "summary", `ask: ${question}`, "clearToken"]);
    expect(SIGN_IN_DECLINED).toBe("Not signed in. The work waiting to be sent stays on this computer.");

    steps.length = 0;
    answer(true);
    await signInAccount("signin", "tom@example.com", "secret1");
    expect(steps).toEqual(["signIn", "loadAccount", "summary", `ask: ${question}`, "wipe", "saveAccount"]);
  });

  it("leaves no token behind when the account cannot be cached", async () => {
    vi.mocked(saveAccount).mockRejectedValueOnce(new Error("disk full"));
    await expect(signInAccount("signin", "ana@example.com", "secret1")).rejects.toThrow("disk full");
    expect(steps).toEqual(["signIn", "loadAccount", "clearToken"]);
  });

  it("passes the service's refusal on untouched, before anything cached is looked at", async () => {
    vi.mocked(signIn).mockRejectedValueOnce(new ApiError("The email or password is not right.", 401));
    await expect(signInAccount("signin", "ana@example.com", "wrong1")).rejects.toEqual(
      new ApiError("The email or password is not right.", 401),
    );
    expect(steps).toEqual([]);
  });
});
