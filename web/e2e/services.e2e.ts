// The interface's services in the real page, against the real program and the fake teaching service:
// the queue, the sync, the offline cache's transactions and the settings.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bundleForPage } from "./support/bundle";
import { startJourney, type Journey } from "./support/journey";

type Services = typeof import("./fixtures/services");
declare global {
  interface Window {
    __services: Services;
  }
}

const ANA = "ana@example.com";

let journey: Journey;
let script: string;

beforeAll(async () => {
  script = await bundleForPage(new URL("./fixtures/services.ts", import.meta.url), "__services");
  journey = await startJourney({
    // The services alone: the workbench would sync beside the tests.
    blankPage: true,
    seed: {
      accounts: [
        { email: ANA, password: "secret1", name: "Ana", role: "student" },
        { email: "tom@example.com", password: "secret1", name: "Tom", role: "teacher" },
      ],
      assignments: [
        {
          id: "rev",
          name: "Reverse",
          teacherName: "Tom",
          starter: "print(input())\n",
          tests: [{ input: "abc\n", expectedOutput: "cba\n", points: 2 }],
        },
        {
          id: "secret",
          name: "Hidden",
          tests: [{ visibility: "hidden", input: "x\n", expectedOutput: "x\n", points: 1 }],
        },
      ],
      projects: [{ name: "Lab", owner: ANA, files: [{ path: "src/app.py", content: "x = 1\n" }] }],
    },
  });
  await journey.signIn(ANA);
}, 120_000);
afterAll(() => journey?.close());

const inject = () => journey.page.evaluate(script);
/** Runs `fn` inside the page with the services; its source is sent, so it may use only its argument. */
const inPage = <T>(fn: (s: Services) => T | Promise<T>) =>
  journey.page.evaluate<Awaited<T>>(`(${fn.toString()})(window.__services)`);

beforeEach(async () => {
  await inject();
  await journey.service.control.clearFailures();
  await journey.service.control.clearLog();
});

/** Waits until a hand-in has reached the service and is still being answered. */
async function handInArrived() {
  for (let tries = 0; tries < 200; tries++) {
    const log = await journey.service.control.log();
    if (log.some((e) => e.path.endsWith("/submissions") && e.status === 0)) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error("no hand-in reached the service");
}

const handIns = async () => (await journey.service.control.submissions()).filter((s) => s.assignmentId === "rev");

describe("the outbound queue", () => {
  it("queues a hand-in offline and sends it once online, through 500s and a reload in the middle", async () => {
    await journey.goOffline();
    const before = (await handIns()).length;
    await inPage(async (s) => {
      await s.store.enqueueOutboundSubmission(s.newRow("workspace", "rev", "print(input()[::-1])\n"));
      await s.store.enqueueOutboundSubmission(s.newRow("submission", "rev", "print(input()[::-1])\n"));
    });
    expect(await inPage((s) => s.queue.drainOutboundQueue())).toEqual({
      sent: 0,
      failed: 0,
      remaining: 2,
      submissions: [],
    });

    // Back online; the hand-in meets two server failures, each backing off without any sleep.
    await journey.goOnline();
    await journey.service.control.fail({
      method: "POST",
      path: "/api/assignments/*/submissions",
      kind: "status",
      status: 500,
      times: 2,
    });
    expect(await inPage((s) => s.queue.drainOutboundQueue())).toMatchObject({ sent: 1, failed: 1, remaining: 1 });
    expect(await inPage((s) => s.queue.drainOutboundQueue())).toMatchObject({ sent: 0, failed: 0, remaining: 1 });
    await inPage((s) => s.advanceClock(30_001));
    expect(await inPage((s) => s.queue.drainOutboundQueue())).toMatchObject({ sent: 0, failed: 1, remaining: 1 });
    const [row] = await inPage((s) => s.store.listUnsentSubmissions());
    expect(row).toMatchObject({ attempts: 2, gaveUp: false, lastError: expect.any(String) });

    // The next try is answered, but the page goes away before it hears so: the row stays unsent.
    await journey.service.control.fail({
      method: "POST",
      path: "/api/assignments/*/submissions",
      kind: "delay",
      delayMs: 3000,
    });
    await inPage((s) => s.advanceClock(60_001));
    void inPage((s) => s.queue.drainOutboundQueue()).catch(() => undefined);
    await handInArrived();
    await journey.reload();
    await inject();
    expect(await inPage((s) => s.store.listUnsentSubmissions())).toHaveLength(1);

    // Sent again after the restart of the page, with its key: the service keeps one hand-in.
    await inPage((s) => s.store.retryAllSubmissions());
    const drained = await inPage((s) => s.queue.drainOutboundQueue());
    expect(drained).toMatchObject({ sent: 1, failed: 0, remaining: 0 });
    expect(drained.submissions).toEqual([
      {
        assignmentId: "rev",
        submissionId: expect.any(String),
        verdict: expect.objectContaining({ completed: true }),
      },
    ]);
    expect((await handIns()).length).toBe(before + 1);
  }, 60_000);

  it("gives a row up at the eighth failure, retries it on demand, and never sends a row cancelled mid-drain", async () => {
    await inPage(async (s) => {
      await s.store.enqueueOutboundSubmission(s.newRow("submission", "rev", "print('wrong')\n"));
    });
    await journey.service.control.fail({
      method: "POST",
      path: "/api/assignments/*/submissions",
      kind: "status",
      status: 503,
      times: 8,
    });
    for (let attempt = 1; attempt <= 8; attempt++) {
      expect(await inPage((s) => s.queue.drainOutboundQueue())).toMatchObject({ failed: 1, remaining: 1 });
      await inPage((s) => s.advanceClock(1_800_001));
    }
    expect(await inPage((s) => s.queue.outboundQueueSummary())).toMatchObject({ waiting: 1, stuck: 1 });
    expect(await inPage((s) => s.queue.drainOutboundQueue())).toMatchObject({ sent: 0, failed: 0, remaining: 1 });
    await inPage((s) => s.store.retryAllSubmissions());
    expect(await inPage((s) => s.queue.drainOutboundQueue())).toMatchObject({ sent: 1, remaining: 0 });

    // Two rows; the first one's reply is slow, and the second is cancelled meanwhile.
    const [first, second] = await inPage(async (s) => {
      const a = s.newRow("submission", "rev", "print('a')\n");
      const b = s.newRow("submission", "rev", "print('b')\n");
      await s.store.enqueueOutboundSubmission(a);
      await s.store.enqueueOutboundSubmission(b);
      return [a.idempotencyKey, b.idempotencyKey];
    });
    await journey.service.control.fail({
      method: "POST",
      path: "/api/assignments/*/submissions",
      kind: "delay",
      // Long enough for the two calls below to cancel the second row on a busy machine.
      delayMs: 5000,
    });
    const drain = inPage((s) => s.queue.drainOutboundQueue());
    await handInArrived();
    await inPage(async (s) => {
      const rows = await s.store.listUnsentSubmissions();
      await s.store.cancelOutboundSubmission(rows[1]!.id);
    });
    expect(await drain).toMatchObject({ sent: 1, remaining: 0 });
    const keys = (await handIns()).map((h) => h.idempotencyKey);
    expect(keys).toContain(first);
    expect(keys).not.toContain(second);
  }, 60_000);
});

describe("the full sync", () => {
  it("downloads assignments and workspaces, leaving out those with hidden tests", async () => {
    const result = await inPage((s) => s.sync.runFullSync());
    expect(result).toMatchObject({
      phase: "done",
      message: "Synced: 1 assignments, 1 workspace, 1 need a connection.",
      assignments: { synced: 1, skippedHidden: 1, skippedNames: ["Hidden"] },
      queued: 0,
    });
    expect(await journey.cache("SELECT id, name, teacher_name AS teacherName FROM assignment")).toEqual([
      { id: "rev", name: "Reverse", teacherName: "Tom" },
    ]);
    expect(
      await journey.cache(
        "SELECT input, expected_output AS expectedOutput, timeout_ms AS timeoutMs FROM assignment_test",
      ),
    ).toEqual([{ input: "abc\n", expectedOutput: "cba\n", timeoutMs: 2000 }]);
    const requests = (await journey.service.control.log()).map((e) => e.headers);
    expect(requests.every((h) => h["x-tavelorn-client"] === "desktop" && h.authorization?.startsWith("Bearer "))).toBe(
      true,
    );
  });

  it("answers offline, unreachable, never answering, and an expired session with their sentences", async () => {
    await journey.goOffline();
    expect(await inPage((s) => s.sync.runFullSync())).toMatchObject({
      phase: "offline",
      message: "You are offline. Your saved work is here and ready.",
    });
    await journey.goOnline();
    expect((await journey.service.control.log()).length).toBe(0);

    await journey.service.control.fail({ path: "/api/session", kind: "status", status: 500 });
    expect(await inPage((s) => s.sync.runFullSync())).toMatchObject({
      phase: "offline",
      message: "Tavelorn could not reach the server. Working from saved work.",
    });

    await journey.service.control.fail({ path: "/api/session", kind: "delay", delayMs: 5000 });
    await inPage((s) => s.api.setRequestTimeout(500));
    expect(await inPage((s) => s.sync.runFullSync())).toMatchObject({
      phase: "offline",
      message: "Tavelorn could not reach the server. Working from saved work.",
    });
    await inPage((s) => s.api.setRequestTimeout(null));

    await journey.service.control.expireSession({ email: ANA });
    expect(await inPage((s) => s.sync.runFullSync())).toMatchObject({
      phase: "signed-out",
      message: "Your session has expired. Sign in again to sync.",
    });
    await expect.poll(() => journey.page.evaluate(() => window.localStorage.getItem("tavelorn.token"))).toBeNull();
    await journey.signIn(ANA);
  });
});

describe("the web-service client", () => {
  const REDIRECTED = "The Tavelorn service answered with a redirect to another address, which is not followed.";

  it("says that the service redirected to another address, which it does not follow, and follows one within its own", async () => {
    const origin = await inPage((s) => s.api.serviceOrigin());
    await journey.service.control.fail(
      {
        method: "GET",
        path: "/api/session",
        kind: "redirect",
        status: 302,
        location: "http://127.0.0.1:3999/api/session",
      },
      { method: "POST", path: "/api/projects", kind: "redirect", status: 307, location: "https://elsewhere.example/p" },
    );
    expect(
      await inPage((s) =>
        s.api.fetchSession().then(
          () => "answered",
          (error: { message: string; status: number }) => [error.message, error.status],
        ),
      ),
    ).toEqual([REDIRECTED, 0]);
    expect(
      await inPage((s) =>
        s.api.createProject("Moved").then(
          () => "answered",
          (error: { message: string; status: number }) => [error.message, error.status],
        ),
      ),
    ).toEqual([REDIRECTED, 0]);
    expect((await journey.service.control.log()).map((entry) => [entry.method, entry.path, entry.status])).toEqual([
      ["GET", "/api/session", 302],
      ["POST", "/api/projects", 307],
    ]);

    await journey.service.control.fail({
      method: "GET",
      path: "/api/session",
      kind: "redirect",
      status: 302,
      location: `${origin}/api/session`,
    });
    expect(await inPage((s) => s.api.fetchSession())).toMatchObject({ email: ANA });
  });
});

describe("the offline cache's transactions", () => {
  const counts = async () =>
    (
      await journey.cache<{ n: number; a: number; q: number }>(
        `SELECT (SELECT count(*) FROM project_node) AS n, (SELECT count(*) FROM assignment) AS a,
                (SELECT count(*) FROM outbound_submission) AS q`,
      )
    )[0]!;

  it("a crash in the middle of a refresh or a wipe leaves the old rows or the new ones", async () => {
    await inject();
    await inPage((s) => s.sync.runFullSync());
    // A refresh that writes thousands of nodes, cut short by killing the program right after it starts.
    const big = Array.from({ length: 4000 }, (_, i) => ({
      id: `n${i}`,
      projectId: "big",
      parentId: null,
      type: "file" as const,
      name: `f${i}.py`,
      content: "x = 1\n".repeat(20),
      language: "python",
      sortOrder: i,
    }));
    const before = await counts();
    await journey.page.evaluate(
      ([nodes]) =>
        void window.__services.store.replaceCachedProjects([
          {
            id: "big",
            name: "Big",
            createdAt: "2026-01-01T00:00:00.000Z",
            updatedAt: "2026-01-01T00:00:00.000Z",
            files: nodes,
          },
        ]),
      [big] as const,
    );
    await new Promise((resolve) => setTimeout(resolve, 40));
    await journey.restartProgram("crash");
    const afterRefresh = await counts();
    expect([before.n, 4000]).toContain(afterRefresh.n);

    await inject();
    void journey.page.evaluate(() => void window.__services.store.wipeAccountData());
    await journey.restartProgram("crash");
    const afterWipe = await counts();
    expect([JSON.stringify(afterRefresh), JSON.stringify({ n: 0, a: 0, q: 0 })]).toContain(JSON.stringify(afterWipe));
    await journey.signIn(ANA);
  }, 60_000);
});

describe("settings and theme", () => {
  it.each([
    ['{"editor":{"fontSize":"16","tabSize":2},"completion":{"enabled":false}}', { fontSize: 13.5, tabSize: 2 }, false],
    ["not json", { fontSize: 13.5, tabSize: 4 }, true],
    ["null", { fontSize: 13.5, tabSize: 4 }, true],
  ])("a stored %j loads as its usable parts over the defaults", async (stored, editor, enabled) => {
    await journey.cache("INSERT OR REPLACE INTO app_setting (key, value) VALUES ('settings', $1)", [stored]);
    await inject();
    const heard = await inPage(async (s) => {
      const seen: unknown[] = [];
      s.settings.subscribeSettings((value) => seen.push(value.editor.fontSize));
      const loaded = await s.settings.loadSettings();
      return { loaded, seen };
    });
    expect(heard.loaded.editor).toMatchObject(editor);
    expect(heard.loaded.completion.enabled).toBe(enabled);
    expect(heard.seen).toEqual([editor.fontSize]);
  });

  it("stores every field on a change and the theme under its key", async () => {
    await inject();
    const heard = await inPage(async (s) => {
      const seen: string[] = [];
      s.settings.subscribeSettings(() => seen.push("settings"));
      s.theme.subscribeTheme((theme) => seen.push(theme));
      await s.settings.loadSettings();
      await s.settings.updateSettings("completion", { enabled: false });
      await s.settings.resetSettings();
      s.theme.applyTheme("light");
      return {
        seen,
        theme: window.localStorage.getItem("tavelorn.theme"),
        attr: document.documentElement.dataset.theme,
      };
    });
    expect(heard).toEqual({ seen: ["settings", "settings", "settings", "light"], theme: "light", attr: "light" });
    const [row] = await journey.cache<{ value: string }>("SELECT value FROM app_setting WHERE key = 'settings'");
    const stored = JSON.parse(row!.value) as { editor: object; completion: { enabled: boolean } };
    expect(Object.keys(stored.editor)).toHaveLength(9);
    expect(Object.keys(stored.completion)).toHaveLength(10);
    expect(stored.completion.enabled).toBe(true);
  });
});
