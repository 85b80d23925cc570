import { Agent, request } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { normalizeOutput } from "./marking";
import { servicePort, startFakeService, type FakeService } from "./service";
import { serviceTexts as texts } from "./texts";
import type { Project, ProjectNode, SeedAssignment, SubmissionVerdict } from "./types";

let service: FakeService;

beforeAll(async () => {
  service = await startFakeService({ port: 0 });
});
afterAll(() => service?.stop());
beforeEach(() => service.control.reset());

interface Call {
  method?: string;
  body?: unknown;
  token?: string | null;
  /** The desktop client's header; true when absent, false leaves it out, a text sends that. */
  client?: boolean | string;
}

interface Answer {
  status: number;
  text: string;
  json: unknown;
}

async function call(path: string, options: Call = {}): Promise<Answer> {
  const headers: Record<string, string> = { "content-type": "application/json" };
  const client = options.client ?? true;
  if (client !== false) headers["x-tavelorn-client"] = client === true ? "desktop" : client;
  if (options.token) headers.authorization = `Bearer ${options.token}`;
  const init: RequestInit = { method: options.method ?? "GET", headers };
  if (options.body !== undefined && init.method !== "GET")
    init.body = typeof options.body === "string" ? options.body : JSON.stringify(options.body);
  const response = await fetch(`${service.origin}${path}`, init);
  const text = await response.text();
  let json: unknown = undefined;
  try {
    json = JSON.parse(text);
  } catch {
    // left undefined: the test looks at the text
  }
  return { status: response.status, text, json };
}

/** The data of a successful envelope; fails the test on anything else. */
async function data<T>(path: string, options: Call = {}): Promise<T> {
  const answer = await call(path, options);
  expect(answer.json, `${options.method ?? "GET"} ${path}: ${answer.text}`).toMatchObject({ ok: true });
  return (answer.json as { data: T }).data;
}

function failure(status: number, error: string) {
  return { status, json: { ok: false, error } };
}

const student = { email: "ada@school.test", password: "secret1", name: "Ada", role: "student" as const };
const teacher = { email: "tom@school.test", password: "secret2", name: "Tom", role: "teacher" as const };

async function signedIn(account: { email: string } = student): Promise<string> {
  return service.control.createSession(account.email);
}

describe("accounts and the envelope", () => {
  it("registers, signs in and answers the session in envelopes", async () => {
    const registered = await call("/api/register", {
      method: "POST",
      body: { email: "new@school.test", password: "sixsix" },
    });
    expect(registered.status).toBe(201);
    const token = (registered.json as { data: { token: string } }).data.token;
    expect(token).toMatch(/^\w{32,}$/);
    expect(await data("/api/session", { token })).toEqual({
      id: expect.any(String),
      email: "new@school.test",
      name: "",
      role: "student",
    });

    await service.control.seed({ accounts: [teacher] });
    const login = await data<{ token: string }>("/api/login", {
      method: "POST",
      body: { email: "  TOM@school.test ", password: "secret2" },
    });
    expect(login.token).not.toBe(token);
    expect(await data("/api/session", { token: login.token })).toMatchObject({
      email: teacher.email,
      name: "Tom",
      role: "teacher",
    });
  });

  it.each([
    [
      "login with an unknown email",
      "/api/login",
      { email: "who@school.test", password: "secret1" },
      401,
      texts.credentialsWrong,
    ],
    [
      "login with a wrong password",
      "/api/login",
      { email: student.email, password: "secret9" },
      401,
      texts.credentialsWrong,
    ],
    ["login without a password", "/api/login", { email: student.email }, 400, texts.credentialsMissing],
    [
      "register with a taken email",
      "/api/register",
      { email: "ADA@school.test", password: "sixsix" },
      409,
      texts.emailTaken,
    ],
    [
      "register with a five-character password",
      "/api/register",
      { email: "b@school.test", password: "five5" },
      400,
      texts.passwordShort,
    ],
    [
      "register with no address",
      "/api/register",
      { email: "not an address", password: "sixsix" },
      400,
      texts.emailInvalid,
    ],
    ["a body that is not JSON", "/api/login", "{email:", 400, texts.bodyNotJson],
    ["a body that is a list", "/api/register", [], 400, texts.bodyNotObject],
  ])("refuses %s", async (_case, path, body, status, error) => {
    await service.control.seed({ accounts: [student] });
    const answer = await call(path, { method: "POST", body });
    expect(answer).toMatchObject(failure(status, error));
    expect((await service.control.state()).accounts).toHaveLength(1);
  });

  it("answers unknown addresses and methods with envelope errors", async () => {
    const token = await (async () => {
      await service.control.seed({ accounts: [student] });
      return signedIn();
    })();
    expect(await call("/api/nothing/here", { token })).toMatchObject(failure(404, texts.notFound));
    expect(await call("/api/session", { method: "DELETE", token })).toMatchObject(
      failure(405, "This address does not take DELETE requests."),
    );
  });
});

describe("sessions and the client header", () => {
  beforeEach(() => service.control.seed({ accounts: [student, teacher] }).then(() => undefined));

  it.each([
    ["no Authorization header", () => Promise.resolve(null), texts.signInNeeded],
    ["an unknown token", () => Promise.resolve("f".repeat(64)), texts.sessionUnknown],
    [
      "an expired token",
      async () => {
        const token = await signedIn();
        expect(await service.control.expireSession({ email: student.email })).toBe(1);
        return token;
      },
      texts.sessionExpired,
    ],
  ])("answers 401 to %s on every endpoint that needs a session", async (_case, tokenOf, error) => {
    const token = await tokenOf();
    for (const [method, path] of [
      ["GET", "/api/session"],
      ["GET", "/api/student/assignments"],
      ["GET", "/api/desktop/installs"],
      ["PATCH", "/api/projects/p/nodes/n"],
      ["POST", "/api/collab/promote"],
    ] as const) {
      expect(await call(path, { method, token, body: {} }), `${method} ${path}`).toMatchObject(failure(401, error));
    }
  });

  it("expires one token without touching the account's other sessions", async () => {
    const [first, second] = [await signedIn(), await signedIn()];
    expect(await service.control.expireSession({ token: first })).toBe(1);
    expect(await call("/api/session", { token: first })).toMatchObject(failure(401, texts.sessionExpired));
    expect(await data("/api/session", { token: second })).toMatchObject({ email: student.email });
  });

  it.each([
    ["left out", false],
    ["another client", "browser"],
    ["a different case", "Desktop"],
  ] as const)("refuses requests whose client header is %s, and logs the refusal", async (_case, client) => {
    const token = await signedIn();
    expect(await call("/api/session", { token, client })).toMatchObject(failure(400, texts.clientRefused));
    expect(
      await call("/api/login", { method: "POST", client, body: { email: student.email, password: "secret1" } }),
    ).toMatchObject(failure(400, texts.clientRefused));
    const log = await service.control.log();
    expect(log.map(({ method, path, status, error }) => ({ method, path, status, error }))).toEqual([
      { method: "GET", path: "/api/session", status: 400, error: texts.clientRefused },
      { method: "POST", path: "/api/login", status: 400, error: texts.clientRefused },
    ]);
    expect(log[0]!.headers["x-tavelorn-client"]).toBe(client === false ? null : client);
    expect(log[0]!.headers.authorization).toBe(`Bearer ${token}`);
  });

  it("logs method, path, headers of interest, the parsed body and the status of every request", async () => {
    const token = await signedIn();
    await call("/api/projects", { method: "POST", token, body: { name: "Lab" } });
    await call("/api/projects", { method: "POST", token, body: "not json" });
    await service.control.seed({});
    const log = await service.control.log();
    expect(log).toEqual([
      {
        seq: 1,
        at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
        method: "POST",
        path: "/api/projects",
        headers: {
          authorization: `Bearer ${token}`,
          "x-tavelorn-client": "desktop",
          "content-type": "application/json",
          host: new URL(service.origin).host,
        },
        body: { name: "Lab" },
        status: 201,
        error: null,
        scripted: null,
      },
      expect.objectContaining({ seq: 2, body: "not json", status: 400, error: texts.bodyNotJson }),
    ]);
    await service.control.clearLog();
    expect(await service.control.log()).toEqual([]);
  });
});

describe("install reports and statistics", () => {
  const report = { installId: "i-1", version: "5.30.1", platform: "linux", arch: "x86_64", osVersion: "12" };

  it("takes the install report without token or client header and counts it for teachers only", async () => {
    const daysAgo = (days: number) => new Date(Date.now() - days * 86_400_000).toISOString();
    await service.control.seed({
      accounts: [student, teacher],
      installs: [
        { installId: "old", version: "5.29.0", lastReportedAt: daysAgo(40) },
        { installId: "recent", version: "5.29.0", lastReportedAt: daysAgo(3) },
        { installId: "newest", version: "5.30.1", lastReportedAt: daysAgo(1) },
      ],
    });
    const first = await call("/api/desktop/installs", { method: "POST", client: false, body: report });
    expect(first).toMatchObject({ status: 201, json: { ok: true, data: { installId: "i-1" } } });
    const again = await call("/api/desktop/installs", {
      method: "POST",
      client: false,
      body: { ...report, version: "5.30.2" },
    });
    expect(again.status).toBe(200);

    expect(await data("/api/desktop/installs", { token: await signedIn(teacher) })).toEqual({
      total: 4,
      active: 3,
      activeWindowDays: 30,
      latestVersion: "5.30.2",
      onLatest: 1,
      versions: [
        { version: "5.30.2", installs: 1, active: 1 },
        { version: "5.30.1", installs: 1, active: 1 },
        { version: "5.29.0", installs: 2, active: 1 },
      ],
    });
    expect(await call("/api/desktop/installs", { token: await signedIn(student) })).toMatchObject(
      failure(403, texts.teachersOnly),
    );
    const stored = (await service.control.state()).installs.find((install) => install.installId === "i-1");
    expect(stored).toMatchObject({ version: "5.30.2", firstReportedAt: expect.any(String) });
  });

  it.each([
    ["a missing field", { ...report, osVersion: undefined }],
    ["a field that is no text", { ...report, version: 5 }],
    ["an empty id", { ...report, installId: "" }],
  ])("refuses a report with %s", async (_case, body) => {
    const answer = await call("/api/desktop/installs", { method: "POST", client: false, body });
    expect(answer).toMatchObject(failure(400, texts.installReportInvalid));
    expect((await service.control.state()).installs).toEqual([]);
  });

  it("answers a teacher with empty statistics before any report", async () => {
    await service.control.seed({ accounts: [teacher] });
    expect(await data("/api/desktop/installs", { token: await signedIn(teacher) })).toEqual({
      total: 0,
      active: 0,
      activeWindowDays: 30,
      latestVersion: null,
      onLatest: 0,
      versions: [],
    });
  });
});

describe("the update endpoint", () => {
  it("answers 204 until an update is set, then its record and a download of the given bytes", async () => {
    const path = "/api/desktop/update/linux/x86_64/5.30.1";
    expect(await call(path, { client: false })).toMatchObject({ status: 204, text: "" });

    const bytes = Buffer.from([0, 1, 2, 250, 255]);
    await service.control.setUpdate({
      version: "5.31.0",
      notes: "Faster runs.",
      signature: Buffer.from("untrusted comment: x\n").toString("base64"),
      packageBase64: bytes.toString("base64"),
    });
    // The native bridge names the service by "localhost"; the download address follows its Host.
    const answer = await new Promise<{ status: number; body: string }>((resolve, reject) => {
      const req = request(
        { host: service.host, port: service.port, path, headers: { host: `localhost:${service.port}` } },
        (res) => {
          let body = "";
          res.setEncoding("utf8");
          res.on("data", (chunk: string) => (body += chunk));
          res.on("end", () => resolve({ status: res.statusCode ?? 0, body }));
        },
      );
      req.on("error", reject);
      req.end();
    });
    expect(answer.status).toBe(200);
    const offer = JSON.parse(answer.body) as { url: string };
    expect(offer).toEqual({
      version: "5.31.0",
      notes: "Faster runs.",
      date: null,
      url: `http://localhost:${service.port}/downloads/tavelorn-5.31.0.pkg`,
      signature: Buffer.from("untrusted comment: x\n").toString("base64"),
    });
    const download = await fetch(offer.url.replace("localhost", service.host));
    expect(download.status).toBe(200);
    expect(Buffer.from(await download.arrayBuffer())).toEqual(bytes);

    await service.control.setUpdate(null);
    expect((await call(path, { client: false })).status).toBe(204);
    expect((await fetch(offer.url.replace("localhost", service.host))).status).toBe(404);
  });
});

describe("assignments", () => {
  const tests = [
    { id: "t1", input: "2\n", expectedOutput: "4\n", points: 2, timeoutMs: 500 },
    { id: "t2", visibility: "hidden" as const, input: "5\n", expectedOutput: "10\n", points: 3 },
  ];
  const doubling: SeedAssignment = {
    id: "a-double",
    name: "Doubling",
    teacherName: "Tom",
    instructions: "Print twice the number.",
    starter: "n = int(input())\n",
    tests,
    deadlineAt: "2030-01-01T00:00:00.000Z",
    sortOrder: 2,
  };

  it("lists a student's assignments in sort order and gives workspaces with hidden tests kept back", async () => {
    await service.control.seed({
      accounts: [student, { email: "bob@school.test", password: "secret3" }, teacher],
      assignments: [
        doubling,
        { id: "a-first", name: "First", sortOrder: 1, status: "in_progress", bestPoints: 1, deadlineState: "overdue" },
        { id: "a-bob", name: "Only Bob", students: ["Bob@school.test"] },
      ],
    });
    const token = await signedIn();
    expect(await data("/api/student/assignments", { token })).toEqual([
      {
        id: "a-first",
        name: "First",
        teacherName: "",
        sortOrder: 1,
        status: "in_progress",
        bestPoints: 1,
        deadlineState: "overdue",
      },
      {
        id: "a-double",
        name: "Doubling",
        teacherName: "Tom",
        sortOrder: 2,
        status: "not_started",
        bestPoints: null,
        deadlineState: "open",
      },
    ]);
    expect(await data("/api/assignments/a-double/workspace", { token })).toEqual({
      assignmentId: "a-double",
      name: "Doubling",
      language: "python",
      entryFileName: "main.py",
      instructions: {
        type: "doc",
        content: [{ type: "paragraph", content: [{ type: "text", text: "Print twice the number." }] }],
      },
      file: { content: "n = int(input())\n" },
      totalPoints: 5,
      deadlineAt: "2030-01-01T00:00:00.000Z",
      tests: [
        {
          id: "t1",
          visibility: "visible",
          input: "2\n",
          expectedOutput: "4\n",
          points: 2,
          timeoutMs: 500,
          sortOrder: 0,
        },
        { id: "t2", visibility: "hidden", input: null, expectedOutput: null, points: 3, timeoutMs: null, sortOrder: 1 },
      ],
    });
    expect(await call("/api/assignments/a-bob/workspace", { token })).toMatchObject(
      failure(404, texts.assignmentUnknown),
    );
    expect(await call("/api/assignments/nope/workspace", { token })).toMatchObject(
      failure(404, texts.assignmentUnknown),
    );
    expect(await call("/api/student/assignments", { token: await signedIn(teacher) })).toMatchObject(
      failure(403, texts.studentsOnly),
    );
  });

  it("stores a draft and marks the assignment as started", async () => {
    await service.control.seed({ accounts: [student], assignments: [doubling] });
    const token = await signedIn();
    const file = { name: "main.py", content: "print(1)\n", language: "python", sortOrder: 0 };
    await data("/api/assignments/a-double/workspace", { method: "PATCH", token, body: { file } });
    const state = await service.control.state();
    expect(state.drafts).toEqual([
      { email: student.email, assignmentId: "a-double", file, savedAt: expect.any(String) },
    ]);
    expect(state.progress).toEqual([
      { email: student.email, assignmentId: "a-double", status: "in_progress", bestPoints: null },
    ]);
    expect(
      await call("/api/assignments/a-double/workspace", {
        method: "PATCH",
        token,
        body: { file: { name: "main.py" } },
      }),
    ).toMatchObject(failure(400, texts.fileMissing));
  });

  it("refuses drafts and hand-ins once the deadline is closed", async () => {
    await service.control.seed({ accounts: [student], assignments: [{ ...doubling, deadlineState: "closed" }] });
    const token = await signedIn();
    const file = { name: "main.py", content: "", language: "python" };
    expect(await call("/api/assignments/a-double/workspace", { method: "PATCH", token, body: { file } })).toMatchObject(
      failure(403, texts.deadlineClosed),
    );
    expect(
      await call("/api/assignments/a-double/submissions", {
        method: "POST",
        token,
        body: { idempotencyKey: "k", file },
      }),
    ).toMatchObject(failure(403, texts.deadlineClosed));
    expect(await service.control.submissions()).toEqual([]);
  });
});

describe("hand-ins", () => {
  const fixed: SubmissionVerdict = {
    completed: false,
    validation: {
      results: [
        { passed: true, pointsAwarded: 3, pointsAvailable: 3 },
        { passed: false, pointsAwarded: 0, pointsAvailable: 7 },
      ],
    },
  };
  const file = { name: "main.py", content: "print('hi')\n", language: "python" };
  let token: string;

  beforeEach(async () => {
    await service.control.seed({
      accounts: [student, { email: "bob@school.test", password: "secret3" }],
      assignments: [
        { id: "a-fixed", name: "Fixed", verdict: fixed, totalPoints: 10 },
        { id: "a-other", name: "Other", verdict: { completed: true }, totalPoints: 4 },
      ],
    });
    token = await signedIn();
  });

  const handIn = (assignmentId: string, idempotencyKey: string, who = token) =>
    call(`/api/assignments/${assignmentId}/submissions`, {
      method: "POST",
      token: who,
      body: { idempotencyKey, file },
    });

  it("stores one submission per idempotency key and answers a repeated key with the same verdict", async () => {
    const first = await handIn("a-fixed", "key-1");
    expect(first).toMatchObject({ status: 200, json: { ok: true, data: fixed } });
    expect(await handIn("a-fixed", "key-1")).toEqual(first);
    expect(await service.control.submissions()).toEqual([
      {
        id: expect.any(String),
        email: student.email,
        assignmentId: "a-fixed",
        idempotencyKey: "key-1",
        file,
        verdict: fixed,
        markedBy: "fixed",
        receivedAt: expect.any(String),
      },
    ]);
    expect(await handIn("a-fixed", "key-2")).toEqual(first);
    expect((await service.control.submissions()).map((s) => s.idempotencyKey)).toEqual(["key-1", "key-2"]);
  });

  it("moves the assignment's status and best points after a hand-in", async () => {
    const progressOf = async (id: string) =>
      (
        await data<{ id: string; status: string; bestPoints: number | null }[]>("/api/student/assignments", { token })
      ).find((entry) => entry.id === id);
    await handIn("a-fixed", "k1");
    expect(await progressOf("a-fixed")).toMatchObject({ status: "submitted", bestPoints: 3 });
    await handIn("a-other", "k2");
    expect(await progressOf("a-other")).toMatchObject({ status: "passed", bestPoints: 4 });
  });

  it.each([
    ["another assignment", () => handIn("a-other", "shared")],
    [
      "another student",
      async () => handIn("a-fixed", "shared", await service.control.createSession("bob@school.test")),
    ],
  ])("refuses a key already used by %s", async (_case, again) => {
    await handIn("a-fixed", "shared");
    expect(await again()).toMatchObject(failure(409, texts.keyReused));
    expect(await service.control.submissions()).toHaveLength(1);
  });

  it.each([
    ["no idempotency key", { file }, texts.keyMissing],
    ["an empty idempotency key", { idempotencyKey: " ", file }, texts.keyMissing],
    ["no file", { idempotencyKey: "k" }, texts.fileMissing],
    [
      "a file without content",
      { idempotencyKey: "k", file: { name: "main.py", language: "python" } },
      texts.fileMissing,
    ],
  ])("refuses a hand-in with %s", async (_case, body, error) => {
    const answer = await call("/api/assignments/a-fixed/submissions", { method: "POST", token, body });
    expect(answer).toMatchObject(failure(400, error));
    expect(await service.control.submissions()).toEqual([]);
  });
});

describe("marking by running the tests", () => {
  const pythonTests = [
    { input: "2\n", expectedOutput: "4\n", points: 2 },
    { visibility: "hidden" as const, input: "21\n", expectedOutput: "42", points: 3 },
  ];

  async function mark(assignment: SeedAssignment, content: string, name: string): Promise<SubmissionVerdict> {
    await service.control.seed({ accounts: [student], assignments: [{ id: "a", ...assignment }] });
    const token = await signedIn();
    const language = assignment.language ?? "python";
    return data<SubmissionVerdict>("/api/assignments/a/submissions", {
      method: "POST",
      token,
      body: { idempotencyKey: crypto.randomUUID(), file: { name, content, language } },
    });
  }

  const results = (verdict: SubmissionVerdict) =>
    verdict.validation?.results?.map((r) => [r.passed, r.pointsAwarded, r.pointsAvailable]);

  it.each([
    [
      "a right answer",
      "print(int(input()) * 2)\n",
      [
        [true, 2, 2],
        [true, 3, 3],
      ],
    ],
    [
      "a wrong answer",
      "print(int(input()) + 2)\n",
      [
        [true, 2, 2],
        [false, 0, 3],
      ],
    ],
    [
      "an answer fitted to the visible test only",
      "input()\nprint(4)\n",
      [
        [true, 2, 2],
        [false, 0, 3],
      ],
    ],
    [
      "CR LF line ends and trailing blanks",
      "import sys\nsys.stdout.write(str(int(input()) * 2) + ' \\t\\r\\n\\r\\n')\n",
      [
        [true, 2, 2],
        [true, 3, 3],
      ],
    ],
    [
      "a leading blank",
      "print(' ' + str(int(input()) * 2))\n",
      [
        [false, 0, 2],
        [false, 0, 3],
      ],
    ],
    [
      "the right output and then exit code 1",
      "import sys\nprint(int(input()) * 2)\nsys.exit(1)\n",
      [
        [false, 0, 2],
        [false, 0, 3],
      ],
    ],
    [
      "a syntax error",
      "print(\n",
      [
        [false, 0, 2],
        [false, 0, 3],
      ],
    ],
  ])("Python: %s", async (_case, content, expected) => {
    const verdict = await mark({ name: "Double", tests: pythonTests }, content, "main.py");
    expect(results(verdict)).toEqual(expected);
    expect(verdict.completed).toBe(expected.every(([passed]) => passed));
  });

  it("Python: a program that runs past the time limit fails that test only", async () => {
    const verdict = await mark(
      {
        name: "Slow",
        tests: [
          { input: "fast", expectedOutput: "fast", timeoutMs: 10_000 },
          { input: "slow", expectedOutput: "slow", timeoutMs: 1500 },
        ],
      },
      "import time\nword = input()\nif word == 'slow':\n    time.sleep(30)\nprint(word)\n",
      "main.py",
    );
    expect(results(verdict)).toEqual([
      [true, 1, 1],
      [false, 0, 1],
    ]);
  });

  it("a test without expected output passes when the program ends well", async () => {
    const verdict = await mark(
      { name: "Any", tests: [{ expectedOutput: null }, { expectedOutput: null }] },
      "import sys\nsys.exit(int(sys.stdin.read() or 0))\n",
      "main.py",
    );
    expect(verdict.completed).toBe(true);
  });

  it.each([
    [
      "a right answer",
      "import java.util.Scanner;\npublic class Main {\n  public static void main(String[] a) {\n    System.out.println(new Scanner(System.in).nextInt() * 2);\n  }\n}\n",
      true,
    ],
    ["a compile error", "public class Main { void broken( }\n", false],
  ])("Java: %s", async (_case, content, passed) => {
    const verdict = await mark(
      { name: "Double", language: "java", tests: pythonTests.map((test) => ({ ...test, timeoutMs: 10_000 })) },
      content,
      "Main.java",
    );
    expect(verdict.completed).toBe(passed);
    expect(verdict.validation?.results?.map((r) => r.passed)).toEqual([passed, passed]);
  });

  it("a file name that is no plain name is marked under the assignment's entry file name", async () => {
    const verdict = await mark(
      { name: "Double", tests: pythonTests },
      "print(int(input()) * 2)\n",
      "../../etc/evil.py",
    );
    expect(verdict.completed).toBe(true);
  });

  it("answers concurrent hand-ins with one key with one marking and one submission", async () => {
    await service.control.seed({ accounts: [student], assignments: [{ id: "a", name: "Double", tests: pythonTests }] });
    const token = await signedIn();
    const body = {
      idempotencyKey: "same",
      file: { name: "main.py", content: "print(int(input()) * 2)\n", language: "python" },
    };
    const answers = await Promise.all(
      [1, 2, 3].map(() => call("/api/assignments/a/submissions", { method: "POST", token, body })),
    );
    expect(new Set(answers.map((answer) => answer.text)).size).toBe(1);
    expect(answers[0]).toMatchObject({ status: 200, json: { ok: true, data: { completed: true } } });
    expect(await service.control.submissions()).toHaveLength(1);
  });

  it.each([
    ["CR LF and CR become LF", "a\r\nb\rc", "a\nb\nc"],
    ["blanks and tabs at line ends go", "a \t\nb  ", "a\nb"],
    ["line feeds at the very end go", "a\n\n\n", "a"],
    ["leading blanks and inner empty lines stay", "  a\n\nb", "  a\n\nb"],
    ["a no-break space at the end stays", "a\u00a0", "a\u00a0"],
  ])("the output's normal form: %s", (_case, text, normal) => {
    expect(normalizeOutput(text)).toBe(normal);
  });
});

describe("online workspaces", () => {
  let token: string;

  beforeEach(async () => {
    await service.control.seed({ accounts: [student, { email: "bob@school.test", password: "secret3" }] });
    token = await signedIn();
  });

  const newNode = (projectId: string, body: object) =>
    call(`/api/projects/${projectId}/nodes`, { method: "POST", token, body });
  const change = (projectId: string, nodeId: string, body: object) =>
    call(`/api/projects/${projectId}/nodes/${nodeId}`, { method: "PATCH", token, body });
  const project = (id: string) => data<Project>(`/api/projects/${id}`, { token });
  const byName = (p: Project, name: string) => p.files.find((node) => node.name === name)!;

  it("creates workspaces and nodes, then renames, moves, saves and deletes them", async () => {
    const { id } = await data<{ id: string }>("/api/projects", { method: "POST", token, body: { name: " Lab 1 " } });
    const src = (await newNode(id, { parentId: null, type: "folder", name: "src", language: null })).json as {
      data: ProjectNode;
    };
    expect(src).toMatchObject({
      ok: true,
      data: { projectId: id, parentId: null, type: "folder", name: "src", content: null, sortOrder: 0 },
    });
    const main = await data<ProjectNode>(`/api/projects/${id}/nodes`, {
      method: "POST",
      token,
      body: { parentId: src.data.id, type: "file", name: "main.py", language: "python", content: "print(1)\n" },
    });
    await data(`/api/projects/${id}/nodes`, {
      method: "POST",
      token,
      body: { parentId: null, type: "file", name: "notes.py", language: "python" },
    });
    expect(
      (await project(id)).files.map(({ name, parentId, sortOrder, content }) => ({
        name,
        parentId,
        sortOrder,
        content,
      })),
    ).toEqual([
      { name: "src", parentId: null, sortOrder: 0, content: null },
      { name: "main.py", parentId: src.data.id, sortOrder: 0, content: "print(1)\n" },
      { name: "notes.py", parentId: null, sortOrder: 1, content: "" },
    ]);
    expect(await data("/api/projects", { token })).toEqual([
      { id, name: "Lab 1", createdAt: expect.any(String), updatedAt: expect.any(String) },
    ]);

    expect((await change(id, main.id, { content: "print(2)\n" })).status).toBe(200);
    expect((await change(id, main.id, { name: "app.py" })).status).toBe(200);
    expect((await change(id, main.id, { parentId: null })).status).toBe(200);
    expect(byName(await project(id), "app.py")).toMatchObject({ parentId: null, content: "print(2)\n", sortOrder: 2 });

    expect((await change(id, main.id, { parentId: src.data.id })).status).toBe(200);
    const deleted = await data<{ deleted: string[] }>(`/api/projects/${id}/nodes/${src.data.id}`, {
      method: "DELETE",
      token,
    });
    expect(new Set(deleted.deleted)).toEqual(new Set([src.data.id, main.id]));
    expect((await project(id)).files.map((node) => node.name)).toEqual(["notes.py"]);
  });

  it("promotes a file into a workspace of its own", async () => {
    const { projectId } = await data<{ projectId: string }>("/api/collab/promote", {
      method: "POST",
      token,
      body: { name: "Main.java", content: "class Main {}\n", language: "java" },
    });
    expect(await project(projectId)).toMatchObject({
      id: projectId,
      name: "Main.java",
      files: [{ parentId: null, type: "file", name: "Main.java", content: "class Main {}\n", language: "java" }],
    });
  });

  it.each([
    [
      "a node whose name is taken in its folder, in any letter case",
      "create",
      { type: "file", name: "MAIN.py", parentId: "src" },
      409,
      texts.nodeNameTaken,
    ],
    [
      "a node in a folder that does not exist",
      "create",
      { type: "file", name: "x.py", parentId: "nope" },
      404,
      texts.parentUnknown,
    ],
    ["a node inside a file", "create", { type: "file", name: "x.py", parentId: "main" }, 400, texts.parentNotFolder],
    [
      "a node with a slash in its name",
      "create",
      { type: "file", name: "a/b.py", parentId: null },
      400,
      texts.nodeNameInvalid,
    ],
    ["a node with a blank name", "create", { type: "folder", name: "  ", parentId: null }, 400, texts.nodeNameMissing],
    [
      "a node with a 121-character name",
      "create",
      { type: "file", name: "x".repeat(121), parentId: null },
      400,
      texts.nodeNameInvalid,
    ],
    ["a node of another type", "create", { type: "link", name: "x", parentId: null }, 400, texts.nodeTypeInvalid],
    [
      "a node in another language",
      "create",
      { type: "file", name: "x.rb", language: "ruby", parentId: null },
      400,
      texts.languageInvalid,
    ],
    ["a rename to a taken name", "main", { name: "Util.py" }, 409, texts.nodeNameTaken],
    ["a move into a folder holding that name", "top", { parentId: "src" }, 409, texts.nodeNameTaken],
    ["a folder moved into itself", "src", { parentId: "src" }, 400, texts.moveIntoItself],
    ["a folder moved into a folder inside it", "src", { parentId: "inner" }, 400, texts.moveIntoItself],
    ["content for a folder", "src", { content: "x" }, 400, texts.folderContent],
    ["a change that changes nothing", "main", {}, 400, texts.nothingToChange],
  ])("refuses %s and changes nothing", async (_case, target, body, status, error) => {
    const seeded = await service.control.seed({
      projects: [
        {
          owner: student.email,
          name: "Lab",
          files: [
            { path: "src/main.py", content: "1" },
            { path: "src/util.py" },
            { path: "src/inner", type: "folder" },
            { path: "main.py" },
          ],
        },
      ],
    });
    const lab = seeded.projects[0]!;
    const ids: Record<string, string> = {
      src: byName(lab, "src").id,
      inner: byName(lab, "inner").id,
      main: lab.files.find((node) => node.name === "main.py" && node.parentId !== null)!.id,
      top: lab.files.find((node) => node.name === "main.py" && node.parentId === null)!.id,
    };
    const resolved = Object.fromEntries(
      Object.entries(body).map(([key, value]) => [
        key,
        key === "parentId" && typeof value === "string" ? (ids[value] ?? value) : value,
      ]),
    );
    const answer = target === "create" ? await newNode(lab.id, resolved) : await change(lab.id, ids[target]!, resolved);
    expect(answer).toMatchObject(failure(status, error));
    expect(await project(lab.id)).toEqual(lab);
  });

  it("keeps every workspace to its owner", async () => {
    const seeded = await service.control.seed({
      projects: [{ owner: "bob@school.test", name: "Bob's", files: [{ path: "a.py" }] }],
    });
    const bobs = seeded.projects[0]!;
    const nodeId = bobs.files[0]!.id;
    expect(await data("/api/projects", { token })).toEqual([]);
    for (const [method, path] of [
      ["GET", `/api/projects/${bobs.id}`],
      ["POST", `/api/projects/${bobs.id}/nodes`],
      ["PATCH", `/api/projects/${bobs.id}/nodes/${nodeId}`],
      ["DELETE", `/api/projects/${bobs.id}/nodes/${nodeId}`],
    ] as const) {
      expect(await call(path, { method, token, body: { name: "x" } }), `${method} ${path}`).toMatchObject(
        failure(404, texts.projectUnknown),
      );
    }
    expect((await service.control.state()).projects[0]!.files).toHaveLength(1);
  });
});

describe("scripted failures", () => {
  let token: string;

  beforeEach(async () => {
    await service.control.seed({ accounts: [student] });
    token = await signedIn();
  });

  it.each([
    [
      "a status with an envelope error",
      { kind: "status", status: 503, error: "Down for maintenance." } as const,
      503,
      "application/json",
      { ok: false, error: "Down for maintenance." },
    ],
    [
      "a status with the default text",
      { kind: "status", status: 500 } as const,
      500,
      "application/json",
      { ok: false, error: texts.serverError },
    ],
    [
      "an expired session",
      { kind: "expired" } as const,
      401,
      "application/json",
      { ok: false, error: texts.sessionExpired },
    ],
    [
      "a body that is not JSON",
      { kind: "unreadable", body: "not-json", status: 502 } as const,
      502,
      "text/html",
      undefined,
    ],
    ["an empty body", { kind: "unreadable", body: "empty" } as const, 200, null, undefined],
  ])(
    "answers %s for the given number of matching requests, then as usual",
    async (_case, effect, status, type, json) => {
      await service.control.fail({ ...effect, method: "GET", path: "/api/session", times: 2 });
      for (let n = 0; n < 2; n++) {
        const response = await fetch(`${service.origin}/api/session`, {
          headers: { "x-tavelorn-client": "desktop", authorization: `Bearer ${token}` },
        });
        expect(response.status).toBe(status);
        expect(response.headers.get("content-type")?.split(";")[0] ?? null).toBe(type);
        const text = await response.text();
        if (json) expect(JSON.parse(text)).toEqual(json);
        else expect(() => JSON.parse(text)).toThrow();
      }
      expect(await data("/api/session", { token })).toMatchObject({ email: student.email });
      const log = await service.control.log();
      expect(log.map((entry) => [entry.status, entry.scripted])).toEqual([
        [status, effect.kind],
        [status, effect.kind],
        [200, null],
      ]);
    },
  );

  it("matches by method and by path pattern", async () => {
    await service.control.fail({
      kind: "status",
      status: 500,
      method: "post",
      path: "/api/assignments/*/submissions",
      times: 5,
    });
    await service.control.fail({ kind: "status", status: 502, path: "/api/projects/**" });
    const statusOf = async (method: string, path: string) => (await call(path, { method, token, body: {} })).status;
    expect(await statusOf("POST", "/api/assignments/a1/submissions")).toBe(500);
    // "*" stays inside one segment; another method does not match.
    expect(await statusOf("POST", "/api/assignments/a1/b/submissions")).toBe(404);
    expect(await statusOf("GET", "/api/assignments/a1/submissions")).toBe(405);
    expect(await statusOf("PATCH", "/api/projects/p/nodes/n")).toBe(502);
    // The "**" rule answered its one request.
    expect(await statusOf("GET", "/api/projects/p")).toBe(404);
    expect((await service.control.failures()).map((f) => f.remaining)).toEqual([4, 0]);
    await service.control.clearFailures();
    expect(await call("/api/assignments/a1/submissions", { method: "POST", token, body: {} })).toMatchObject(
      failure(400, texts.keyMissing),
    );
  });

  it("delays an answer and then handles the request as usual", async () => {
    await service.control.fail({ kind: "delay", delayMs: 300, path: "/api/session" });
    const started = Date.now();
    expect(await data("/api/session", { token })).toMatchObject({ email: student.email });
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
    const log = await service.control.log();
    expect(log[0]).toMatchObject({ status: 200, scripted: "delay" });
  });

  it("carries a hand-in out before answering with a failure when asked to, so the retry finds it", async () => {
    await service.control.seed({ assignments: [{ id: "a", name: "A", verdict: { completed: true } }] });
    await service.control.fail({
      kind: "status",
      status: 500,
      path: "/api/assignments/a/submissions",
      afterHandling: true,
    });
    const body = { idempotencyKey: "k", file: { name: "main.py", content: "", language: "python" } };
    expect(await call("/api/assignments/a/submissions", { method: "POST", token, body })).toMatchObject(
      failure(500, texts.serverError),
    );
    expect(await data("/api/assignments/a/submissions", { method: "POST", token, body })).toEqual({ completed: true });
    expect(await service.control.submissions()).toHaveLength(1);
  });

  it.each([
    ["no path", { kind: "status", status: 500 }],
    ["an unknown kind", { kind: "explode", path: "/api/session" }],
    ["a status out of range", { kind: "status", status: 99, path: "/api/session" }],
    ["no times", { kind: "expired", path: "/api/session", times: 0 }],
  ])("refuses a failure rule with %s", async (_case, rule) => {
    const response = await fetch(`${service.origin}/__test/failures`, { method: "POST", body: JSON.stringify(rule) });
    expect(response.status).toBe(400);
    expect(await service.control.failures()).toEqual([]);
  });
});

describe("stopping", () => {
  it("closes keep-alive connections and requests still waiting, promptly", async () => {
    const own = await startFakeService({ port: 0 });
    const agent = new Agent({ keepAlive: true });
    const get = (path: string) =>
      new Promise<number>((resolve) => {
        const req = request({ host: own.host, port: own.port, path, agent }, (res) => {
          res.resume();
          res.on("end", () => resolve(res.statusCode ?? 0));
        });
        req.on("error", () => resolve(0));
        req.end();
      });
    expect(await get("/api/desktop/update/linux/x86_64/1.0.0")).toBe(204);
    await own.control.fail({ kind: "delay", delayMs: 60_000, path: "/api/desktop/update/**" });
    const waiting = get("/api/desktop/update/linux/x86_64/1.0.0");
    while ((await own.control.log()).length < 2) await new Promise((resolve) => setTimeout(resolve, 20));
    const started = Date.now();
    await own.stop();
    expect(Date.now() - started).toBeLessThan(2000);
    expect([0, 503]).toContain(await waiting);
    agent.destroy();
    await expect(fetch(`${own.origin}/__test/log`)).rejects.toThrow();
  });
});

describe("the service's port", () => {
  it("is refused to a file that runs beside others, before anything listens on it", async () => {
    const refusal = /list it in vitest\.e2e\.config\.ts's servicePortFiles/;
    expect(() => servicePort()).toThrow(refusal);
    await expect(startFakeService()).rejects.toThrow(refusal);
  });
});
