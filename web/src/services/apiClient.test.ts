import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, resetHost } from "../testing/testHost";
import { CommandError } from "../host/runtime";
import * as api from "./apiClient";
import { ApiError } from "./apiClient";

const TOKEN_KEY = "tavelorn.token";
const NO_CONNECTION = "No connection to Tavelorn.";
const UNREADABLE = "The server sent something unreadable.";
const TOO_OLD = "This server is too old for the desktop app. Update it and try again.";
const REDIRECTED = "The Tavelorn service answered with a redirect to another address, which is not followed.";

interface Request {
  method: string;
  /** The URL after the service origin. */
  path: string;
  headers: Record<string, string>;
  /** The body read as JSON; null when none was sent. */
  body: unknown;
}

/** How the fake service answers one request. */
type Reply =
  | { status: number; body: string }
  /** The bridge call fails with the host's text. */
  | { failAt: "plugin:http|fetch" | "plugin:http|fetch_send" | "plugin:http|fetch_read_body"; text: string }
  /** Never answers until the request is cancelled. */
  | "hang"
  /** Answers the head, then never the body until the request is cancelled. */
  | { status: number; hangBody: true };

const envelope = (data: unknown, status = 200): Reply => ({ status, body: JSON.stringify({ ok: true, data }) });
const refusal = (error: string, status: number): Reply => ({ status, body: JSON.stringify({ ok: false, error }) });

/** The teaching service behind the host's HTTP bridge: each request's three bridge calls, and cancelling. */
function service(reply: (request: Request) => Reply | Promise<Reply>) {
  const requests: Request[] = [];
  const cancelled: number[] = [];
  const replies = new Map<number, Reply>();
  const waiting = new Map<number, (reason: string) => void>();
  let nextRid = 1;
  const hangUntilCancelled = (rid: number) =>
    new Promise<never>((_, reject) => {
      waiting.set(rid, reject);
    });
  fakeHost({
    "plugin:http|fetch": (args) => {
      const config = args.clientConfig as {
        method: string;
        url: string;
        headers: [string, string][];
        data: number[] | null;
      };
      expect(config.url.startsWith(api.serviceOrigin())).toBe(true);
      const body =
        config.data === null ? null : (JSON.parse(new TextDecoder().decode(Uint8Array.from(config.data))) as unknown);
      requests.push({
        method: config.method,
        path: config.url.slice(api.serviceOrigin().length),
        headers: Object.fromEntries(config.headers),
        body,
      });
      const rid = nextRid++;
      const request = requests.at(-1)!;
      return Promise.resolve(reply(request)).then((answer) => {
        if (typeof answer === "object" && "failAt" in answer && answer.failAt === "plugin:http|fetch")
          throw answer.text;
        replies.set(rid, answer);
        return rid;
      });
    },
    "plugin:http|fetch_send": ({ rid }) => {
      const answer = replies.get(rid as number)!;
      if (answer === "hang") return hangUntilCancelled(rid as number);
      if ("failAt" in answer && answer.failAt === "plugin:http|fetch_send") throw answer.text;
      const status = "status" in answer ? answer.status : 200;
      return { status, statusText: "", url: "", headers: [], rid };
    },
    "plugin:http|fetch_read_body": ({ rid }) => {
      const answer = replies.get(rid as number)!;
      if (typeof answer === "object" && "hangBody" in answer) return hangUntilCancelled(rid as number);
      if (typeof answer === "object" && "failAt" in answer) throw answer.text;
      return new TextEncoder().encode((answer as { body: string }).body).buffer;
    },
    "plugin:http|fetch_cancel": ({ rid }) => {
      cancelled.push(rid as number);
      waiting.get(rid as number)?.("Request cancelled");
      return null;
    },
  });
  return { requests, cancelled };
}

/** Expects the promise to fail with an ApiError of this text and status. */
async function failsWith(promise: Promise<unknown>, message: string, status: number) {
  const error: unknown = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ApiError);
  expect({ message: (error as ApiError).message, status: (error as ApiError).status }).toEqual({ message, status });
}

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  resetHost();
});

describe("apiRequest", () => {
  it.each([
    ["no stored token", null, undefined],
    ["an empty stored token", "", undefined],
    ["a stored token", "tok-1", "Bearer tok-1"],
  ])("with %s sends the client's headers", async (_, token, authorization) => {
    if (token !== null) window.localStorage.setItem(TOKEN_KEY, token);
    const { requests } = service(() => envelope(1));
    await api.apiRequest("/api/session");
    const [request] = requests;
    expect(request).toMatchObject({ method: "GET", path: "/api/session", body: null });
    expect(request!.headers).toEqual({
      "content-type": "application/json",
      "x-tavelorn-client": "desktop",
      ...(authorization ? { authorization } : {}),
    });
  });

  const replacedHeaders = async (headers: Record<string, string>) => {
    window.localStorage.setItem(TOKEN_KEY, "tok-1");
    const { requests } = service(() => envelope(1));
    await api.apiRequest("/api/x", { method: "POST", body: "{}", headers });
    expect(requests[0]!.headers).toEqual({
      "content-type": "application/json",
      "x-tavelorn-client": "tests",
      authorization: "Bearer other",
    });
  };

  it("lets the caller's headers replace the client's of the same name", async () => {
    await replacedHeaders({ "x-tavelorn-client": "tests", Authorization: "Bearer other" });
  });

  // Header names are one name in any letter case: the caller's must replace, not join, the client's.
  it("lets the caller's headers replace the client's of the same name in another letter case", async () => {
    await replacedHeaders({ "X-Tavelorn-Client": "tests", authorization: "Bearer other" });
  });

  it.each<[string, Reply, { data: unknown } | { error: [string, number] }]>([
    ["an ok envelope", envelope({ a: 1 }), { data: { a: 1 } }],
    ["an ok envelope with an error status", envelope([1, 2], 500), { data: [1, 2] }],
    ["an ok envelope without data", { status: 200, body: '{"ok":true}' }, { data: undefined }],
    ["a refusal", refusal("Not your class.", 403), { error: ["Not your class.", 403] }],
    ["a refusal with status 200", refusal("Deadline passed.", 200), { error: ["Deadline passed.", 200] }],
    ["a page that is not JSON", { status: 502, body: "<html>Bad gateway</html>" }, { error: [UNREADABLE, 502] }],
    ["an empty body", { status: 204, body: "" }, { error: [UNREADABLE, 204] }],
    ["null", { status: 200, body: "null" }, { error: [UNREADABLE, 200] }],
    ["false", { status: 200, body: "false" }, { error: [UNREADABLE, 200] }],
    ["0", { status: 200, body: "0" }, { error: [UNREADABLE, 200] }],
    ["an empty text", { status: 200, body: '""' }, { error: [UNREADABLE, 200] }],
    // Not an envelope at all: there is no error text of the service's to show.
    ["an object without ok", { status: 200, body: '{"data":1}' }, { error: [UNREADABLE, 200] }],
  ])("answers %s", async (_, reply, expected) => {
    service(() => reply);
    const answer = api.apiRequest("/api/x");
    if ("data" in expected) await expect(answer).resolves.toEqual(expected.data);
    else await failsWith(answer, ...expected.error);
  });

  it.each([
    ["the host refuses the address", "plugin:http|fetch" as const, "url not allowed on the configured scope"],
    ["the request cannot be sent", "plugin:http|fetch_send" as const, "error sending request: Connection refused"],
    ["the body cannot be read", "plugin:http|fetch_read_body" as const, "error reading the response body"],
  ])("fails as no connection when %s", async (_, failAt, text) => {
    service(() => ({ failAt, text }));
    await failsWith(api.apiRequest("/api/session"), NO_CONNECTION, 0);
  });

  // The host follows a redirect only within the fetch scope: one to any other address fails the request
  // with the scope's refusal of that address, which is no lost connection.
  it.each([
    ["another origin", "plugin:http|fetch_send" as const, "https://elsewhere.example/api/session", REDIRECTED],
    [
      "another port",
      "plugin:http|fetch_send" as const,
      `${new URL(api.serviceOrigin()).protocol}//127.0.0.1:3999/x`,
      REDIRECTED,
    ],
    ["the request's own address", "plugin:http|fetch" as const, `${api.serviceOrigin()}/api/session`, NO_CONNECTION],
  ])("tells a redirect to %s from no connection", async (_, failAt, address, expected) => {
    service(() => ({ failAt, text: `url not allowed on the configured scope: ${address}` }));
    await failsWith(api.apiRequest("/api/session"), expected, 0);
  });

  it.each([
    ["refused", refusal("Your session has expired.", 401)],
    ["accepted", envelope("still fine", 401)],
  ])("forgets the stored token at a 401 reply whose envelope is %s", async (_, reply) => {
    window.localStorage.setItem(TOKEN_KEY, "tok-1");
    const { requests } = service((request) => (request.path === "/api/first" ? reply : envelope(2)));
    const first = await api.apiRequest("/api/first").then(
      (data) => ({ data }),
      (error: unknown) => ({ error }),
    );
    if ("data" in first) expect(first.data).toBe("still fine");
    else expect(first.error).toMatchObject({ message: "Your session has expired.", status: 401 });
    expect(window.localStorage.getItem(TOKEN_KEY)).toBeNull();
    await api.apiRequest("/api/second");
    expect(requests[1]!.headers).not.toHaveProperty("authorization");
  });

  // A refusal of the token a request carried says nothing about a token stored after it was sent: a
  // sign-in that finished while an older request was on its way must survive that request's 401.
  it("keeps a token stored while a request with the older token was on its way", async () => {
    window.localStorage.setItem(TOKEN_KEY, "old");
    let answerOld: () => void = () => {};
    const oldAnswered = new Promise<void>((resolve) => (answerOld = resolve));
    service(async (request) => {
      if (request.path === "/api/login") return envelope({ token: "new" });
      if (request.path === "/api/session") return envelope({ id: "u1", email: "e", name: "n", role: "student" });
      await oldAnswered;
      return refusal("Your session has expired.", 401);
    });
    const old = api.apiRequest("/api/student/assignments").catch(() => null);
    await api.signIn("s@school.test", "pw");
    answerOld();
    await old;
    expect(window.localStorage.getItem(TOKEN_KEY)).toBe("new");
  });

  it.each([
    ["no answer comes", "hang" as const, undefined, api.REQUEST_TIMEOUT_MS],
    ["the body never arrives", { status: 200, hangBody: true as const }, undefined, api.REQUEST_TIMEOUT_MS],
    ["the caller's time-out passes", "hang" as const, 5_000, 5_000],
  ])("gives up and cancels the request when %s", async (_, reply, timeoutMs, wait) => {
    vi.useFakeTimers();
    const { cancelled } = service(() => reply);
    let settled = false;
    const answer = api.apiRequest("/api/session", timeoutMs === undefined ? {} : { timeoutMs });
    void answer.then(
      () => (settled = true),
      () => (settled = true),
    );
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await failsWith(answer, NO_CONNECTION, 0);
    expect(cancelled).toEqual([1]);
  });

  it("waits 30 seconds for an answer by default", () => {
    expect(api.REQUEST_TIMEOUT_MS).toBe(30_000);
  });

  it("leaves no timer behind once answered", async () => {
    vi.useFakeTimers();
    service(() => envelope(1));
    await api.apiRequest("/api/session");
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("signing in", () => {
  const session = { id: "u1", email: "s@school.test", name: "Sam", role: "student" };

  it.each([
    ["signIn", api.signIn, "/api/login"],
    ["createAccount", api.createAccount, "/api/register"],
  ])(
    "%s posts the credentials without the old token, keeps the new one and answers the session",
    async (_, call, path) => {
      window.localStorage.setItem(TOKEN_KEY, "old");
      const { requests } = service((request) =>
        request.path === path ? envelope({ token: "new" }) : envelope(session),
      );
      await expect(call("s@school.test", "pw")).resolves.toEqual(session);
      expect(requests.map((r) => [r.method, r.path, r.headers.authorization])).toEqual([
        ["POST", path, undefined],
        ["GET", "/api/session", "Bearer new"],
      ]);
      expect(requests[0]!.body).toEqual({ email: "s@school.test", password: "pw" });
      expect(window.localStorage.getItem(TOKEN_KEY)).toBe("new");
    },
  );

  it.each([
    ["no token", {}],
    ["an empty token", { token: "" }],
    ["a token that is not text", { token: 42 }],
    ["no data", null],
  ])("fails as too old when the reply carries %s, and leaves no token", async (_, data) => {
    window.localStorage.setItem(TOKEN_KEY, "old");
    const { requests } = service(() => envelope(data));
    await failsWith(api.signIn("s@school.test", "pw"), TOO_OLD, 0);
    expect(window.localStorage.getItem(TOKEN_KEY)).toBeNull();
    expect(requests).toHaveLength(1);
  });

  it.each([
    ["the login is refused", "/api/login"],
    ["the session call then fails", "/api/session"],
  ])("fails with the service's error and leaves no token when %s", async (_, failing) => {
    window.localStorage.setItem(TOKEN_KEY, "old");
    service((request) =>
      request.path === failing
        ? refusal("Try later.", 503)
        : request.path === "/api/login"
          ? envelope({ token: "new" })
          : envelope(session),
    );
    await failsWith(api.signIn("s@school.test", "pw"), "Try later.", 503);
    expect(window.localStorage.getItem(TOKEN_KEY)).toBeNull();
  });
});

describe("endpoints", () => {
  const odd = "a/1 ?#%";
  const oddPath = "a%2F1%20%3F%23%25";
  const file = { name: "main.py", content: "print(1)", language: "python" };
  const DATA = { answer: 1 };

  // Each endpoint's method, path and body, and what it answers of the reply's data.
  it.each<[string, () => Promise<unknown>, string, string, unknown, unknown]>([
    ["fetchSession", () => api.fetchSession(), "GET", "/api/session", null, DATA],
    ["fetchInstallStats", () => api.fetchInstallStats(), "GET", "/api/desktop/installs", null, DATA],
    ["fetchStudentAssignments", () => api.fetchStudentAssignments(), "GET", "/api/student/assignments", null, DATA],
    [
      "fetchAssignmentWorkspace",
      () => api.fetchAssignmentWorkspace(odd),
      "GET",
      `/api/assignments/${oddPath}/workspace`,
      null,
      DATA,
    ],
    [
      "syncAssignmentDraft",
      () => api.syncAssignmentDraft(odd, file),
      "PATCH",
      `/api/assignments/${oddPath}/workspace`,
      { file: { ...file, sortOrder: 0 } },
      undefined,
    ],
    [
      "submitAssignment",
      () => api.submitAssignment(odd, "key-1", file),
      "POST",
      `/api/assignments/${oddPath}/submissions`,
      { idempotencyKey: "key-1", file },
      DATA,
    ],
    ["fetchProject", () => api.fetchProject(odd), "GET", `/api/projects/${oddPath}`, null, DATA],
    [
      "createProjectNode",
      () => api.createProjectNode(odd, { parentId: null, type: "folder", name: "src", language: null }),
      "POST",
      `/api/projects/${oddPath}/nodes`,
      { parentId: null, type: "folder", name: "src", language: null },
      DATA,
    ],
    [
      "saveProjectNodeContent",
      () => api.saveProjectNodeContent(odd, "n/1", "x = 1"),
      "PATCH",
      `/api/projects/${oddPath}/nodes/n%2F1`,
      { content: "x = 1" },
      undefined,
    ],
    [
      "renameProjectNode",
      () => api.renameProjectNode("p1", "n1", "b.py"),
      "PATCH",
      "/api/projects/p1/nodes/n1",
      { name: "b.py" },
      undefined,
    ],
    [
      "moveProjectNode to the top",
      () => api.moveProjectNode("p1", "n1", null),
      "PATCH",
      "/api/projects/p1/nodes/n1",
      { parentId: null },
      undefined,
    ],
    [
      "deleteProjectNode",
      () => api.deleteProjectNode("p1", odd),
      "DELETE",
      `/api/projects/p1/nodes/${oddPath}`,
      null,
      undefined,
    ],
    [
      "promoteLocalFile",
      () => api.promoteLocalFile({ name: "a.py", content: "", language: "python" }),
      "POST",
      "/api/collab/promote",
      { name: "a.py", content: "", language: "python" },
      DATA,
    ],
  ])("%s", async (_, call, method, path, body, answer) => {
    const { requests } = service(() => envelope(DATA));
    await expect(call()).resolves.toEqual(answer);
    expect(requests).toEqual([expect.objectContaining({ method, path, body })]);
  });

  it("createProject answers the created workspace as fetched afterwards", async () => {
    const created = { id: "p 9", name: "New", createdAt: "c", updatedAt: "u", files: [] };
    const { requests } = service((request) =>
      request.method === "POST" ? envelope({ id: "p 9" }) : envelope(created),
    );
    await expect(api.createProject("New")).resolves.toEqual(created);
    expect(requests.map((r) => [r.method, r.path, r.body])).toEqual([
      ["POST", "/api/projects", { name: "New" }],
      ["GET", "/api/projects/p%209", null],
    ]);
  });
});

describe("texts", () => {
  it.each<[string, unknown, string]>([
    ["an ApiError ignores the fallback", new ApiError("Deadline passed.", 403), "Deadline passed."],
    ["an ApiError without a reply too", new ApiError(NO_CONNECTION, 0), NO_CONNECTION],
    ["another error adds its message", new TypeError("x is undefined"), "Could not sync. x is undefined"],
    ["an error without a message", new Error(""), "Could not sync."],
    ["a thrown text", "boom", "Could not sync."],
    ["a native command's failure", new CommandError("disk I/O error"), "Could not sync."],
    ["nothing", undefined, "Could not sync."],
  ])("userErrorText of %s", (_, error, expected) => {
    expect(api.userErrorText(error, "Could not sync.")).toBe(expected);
  });

  it.each<[string, api.SubmissionVerdict, api.VerdictSummary]>([
    ["no validation", { completed: true }, { awarded: 0, available: 0, failed: 0 }],
    ["no results", { completed: true, validation: {} }, { awarded: 0, available: 0, failed: 0 }],
    [
      "mixed results",
      {
        completed: true,
        validation: {
          results: [
            { passed: true, pointsAwarded: 2, pointsAvailable: 2 },
            { passed: false, pointsAwarded: 0, pointsAvailable: 3 },
            { pointsAvailable: 1 },
            { passed: true },
          ],
        },
      },
      { awarded: 2, available: 6, failed: 2 },
    ],
  ])("summarizeVerdict of %s", (_, verdict, expected) => {
    expect(api.summarizeVerdict(verdict)).toEqual(expected);
  });

  it("the service origin is one https origin without a trailing slash, and a workspace's page lies under it", () => {
    expect(api.serviceOrigin()).toMatch(/^https:\/\/[^/]+$/);
    expect(api.projectPageUrl("7f3c-11")).toBe(`${api.serviceOrigin()}/projects/7f3c-11`);
  });
});
