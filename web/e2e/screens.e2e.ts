// The account popover, the settings screen, the About, help and shortcut dialogs and the services behind
// them, in Chromium inside the real program's page, against the real native side and the fake teaching
// service: local checks of real Python and Java programs, the install record and report, sign-in and
// sign-out with unsent work, the update flow up to the test build's refusal to install, and screenshots.
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { buildFixture, serveFixture } from "./support/fixturePage";
import type { SeedUpdate } from "./fake-service/types";
import { screenshotFolder, startJourney, type Journey } from "./support/journey";
import { showThrough } from "./support/workbench";

type Screens = Window["__screens"];

const ANA = "ana@example.com";
const TOM = "tom@example.com";
const PASSWORD = "secret1";
const DAY_MS = 24 * 60 * 60 * 1000;

let journey: Journey;
let page: Page;
let programFolder: string;

beforeAll(async () => {
  const files = await buildFixture("screens", { base: "/screens/" });
  // The program runs from a copy of its own, so that "nothing was replaced" below is about what the
  // update did and not about the build folder being rebuilt meanwhile.
  programFolder = mkdtempSync(join(tmpdir(), "tavelorn-screens-"));
  const program = join(programFolder, "tavelorn");
  copyFileSync(process.env.TAVELORN_PROGRAM!, program);
  chmodSync(program, 0o755);
  process.env.TAVELORN_PROGRAM = program;
  journey = await startJourney({
    seed: {
      accounts: [
        { email: ANA, password: PASSWORD, name: "Ana", role: "student" },
        { email: TOM, password: PASSWORD, name: "Tom", role: "teacher" },
      ],
      assignments: [
        {
          id: "rev",
          name: "Reverse",
          teacherName: "Tom",
          starter: "print(input())\n",
          tests: [{ input: "abc\n", expectedOutput: "cba\n", points: 2 }],
        },
      ],
      installs: [
        { installId: "seed-1", version: "5.31.0" },
        { installId: "seed-2", version: "5.31.0" },
        { installId: "seed-3", version: "5.30.1", lastReportedAt: new Date(Date.now() - 40 * DAY_MS).toISOString() },
      ],
    },
  });
  page = journey.page;
  // The fixture is served under the program's own origin, so its native calls reach the real program.
  await serveFixture(page, journey.program.origin, "/screens/", files);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: journey.program.origin });
}, 180_000);

afterAll(async () => {
  await journey?.close();
  rmSync(programFolder, { recursive: true, force: true });
});

beforeEach(async () => {
  await journey.goOnline();
  await journey.service.control.clearFailures();
  await journey.service.control.clearLog();
  await page.setViewportSize({ width: 1280, height: 800 });
});

let opened = 0;

/** Opens (or opens again) the fixture window, optionally with one screen open; waits for its boot. */
async function openWindow(open?: "account" | "settings" | "about" | "help" | "shortcuts") {
  // Each opening is a new address, so that it loads the page anew rather than only moving to its fragment.
  const query = `?start=${(opened += 1)}${open ? `&open=${open}` : ""}`;
  // Every window starts in the dark theme, whatever an earlier test chose.
  await page.evaluate(() => window.localStorage.setItem("tavelorn.theme", "dark")).catch(() => undefined);
  await page.goto(`${journey.program.origin}/screens/index.html${query}#token=${journey.program.token}`);
  await page.locator(".fixture-title-bar").waitFor();
}

/**
 * Runs `fn` inside the page with the fixture's services and a JSON value; its source is sent, so it may
 * use only its arguments.
 */
const inPage = <T, A = null>(fn: (s: Screens, arg: A) => T | Promise<T>, arg: A | null = null) =>
  page.evaluate<Awaited<T>>(`(${fn.toString()})(window.__screens, ${JSON.stringify(arg)})`);

const setting = async (key: string) =>
  (await journey.cache<{ value: string }>("SELECT value FROM app_setting WHERE key = $1", [key]))[0]?.value ?? null;
const storedToken = () => page.evaluate(() => window.localStorage.getItem("tavelorn.token"));
const count = async (table: string) => (await journey.cache<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table}`))[0]!.n;

async function screenshot(name: string) {
  await page.screenshot({ path: join(screenshotFolder(), `screens-${name}.png`), animations: "disabled" });
}

async function setTheme(theme: "dark" | "light") {
  await page.evaluate((theme) => {
    document.documentElement.dataset.theme = theme;
    document.documentElement.style.colorScheme = theme;
  }, theme);
}

/** Forgets every account's data in the cache and the stored token, as a fresh copy would have it. */
async function signedOutStart() {
  for (const table of ["outbound_submission", "workspace_file", "assignment_test", "assignment", "account"]) {
    await journey.cache(`DELETE FROM ${table}`);
  }
  await openWindow();
  await page.evaluate(() => window.localStorage.removeItem("tavelorn.token"));
}

const popover = () => page.getByRole("dialog", { name: "Account" });

async function signInThroughPopover(email: string, mode: "Sign in" | "Sign up" = "Sign in", password = PASSWORD) {
  await showThrough(popover(), page.locator(".sign-in-button"));
  await popover().getByRole("tab", { name: mode }).click();
  await popover().getByLabel("Email").fill(email);
  await popover().getByLabel("Password").fill(password);
  await popover()
    .getByRole("button", { name: mode === "Sign in" ? "Sign in" : "Create account", exact: true })
    .click();
}

/** A hand-in of the assignment "rev" waiting in the queue, as the workbench makes one. */
function queueRow() {
  return inPage((s) =>
    s.store.enqueueOutboundSubmission({
      id: crypto.randomUUID(),
      kind: "submission",
      assignmentId: "rev",
      idempotencyKey: crypto.randomUUID(),
      fileName: "main.py",
      fileContent: "print(input()[::-1])\n",
      fileLanguage: "python",
      localPoints: 2,
      localAvailable: 2,
      createdAt: new Date().toISOString(),
    }),
  );
}

const fixtureLog = () => page.evaluate(() => [...window.__screens.log]);

describe("local checks", { timeout: 180_000 }, () => {
  beforeAll(() => openWindow());

  it("run a real Python program: passes, differences, time-outs, run-time errors and points", async () => {
    const run = await inPage(async (s) => {
      const source = [
        "import sys",
        "data = sys.stdin.read()",
        "if data.startswith('loop'):",
        "    while True:",
        "        pass",
        "if data.startswith('crash'):",
        "    print('partial')",
        "    sys.exit(1)",
        "name = data.strip()",
        "sys.stdout.write(f'Hello, {name}!\\r\\n   \\t\\n\\n')",
      ].join("\n");
      // A Python start alone can take seconds on a busy machine: only the endless loop is meant to time out.
      const test = (id: string, input: string | null, expectedOutput: string, points: number, timeoutMs = 20_000) => ({
        id,
        input,
        expectedOutput,
        points,
        timeoutMs,
        sortOrder: Number(id.slice(1)),
      });
      const progress: [number, number][] = [];
      const result = await s.localTests.runLocalTests(
        { language: "python", entryFileName: "main.py", content: source },
        [
          test("t1", "Ana\n", "Hello, Ana!\n", 2),
          test("t2", "Bo\n", "Hello, bo!\n", 3),
          test("t3", "loop\n", "never\n", 1, 1000),
          test("t4", "crash\n", "partial\n", 4),
          test("t5", null, "Hello, !", 5),
        ],
        (done, total) => progress.push([done, total]),
      );
      return { result, progress };
    });
    expect(run.result.outcomes.map((o) => [o.testId, o.status, o.passed, o.pointsAwarded])).toEqual([
      ["t1", "passed", true, 2],
      ["t2", "failed", false, 0],
      ["t3", "timeout", false, 0],
      ["t4", "runtime_error", false, 0],
      ["t5", "passed", true, 5],
    ]);
    const [, failed, timedOut, crashed, noInput] = run.result.outcomes;
    expect(failed!.actualOutput).toBe("Hello, Bo!\r\n   \t\n\n");
    expect(timedOut!.standardError).not.toBe("");
    expect(crashed!.actualOutput).toBe("partial\n");
    expect(noInput!.input).toBeNull();
    expect(run.result).toMatchObject({ pointsAwarded: 7, pointsAvailable: 15, allPassed: false });
    expect(run.progress).toEqual([1, 2, 3, 4, 5].map((done) => [done, 5]));
  });

  it("run a real Java program that passes", async () => {
    const result = await inPage((s) =>
      s.localTests.runLocalTests(
        {
          language: "java",
          entryFileName: "Main.java",
          content:
            "public class Main { public static void main(String[] a) { " +
            "System.out.println(new java.util.Scanner(System.in).nextLine().toUpperCase()); } }",
        },
        [{ id: "j1", input: "abc\n", expectedOutput: "ABC", points: 3, timeoutMs: 20_000, sortOrder: 0 }],
      ),
    );
    expect(result.outcomes.map((o) => [o.status, o.actualOutput])).toEqual([["passed", "ABC\n"]]);
    expect(result).toMatchObject({ pointsAwarded: 3, pointsAvailable: 3, allPassed: true });
  });

  it.each([
    ["java", "Main.java", "public class Main { public static void main(String[] a) { int x = } }"],
    ["python", "main.py", 'print("unclosed"\n'],
  ])("report a %s compile error once: the other tests take it without running", async (language, file, content) => {
    const run = await inPage(
      async (s, source) => {
        const progress: [number, number][] = [];
        const tests = ["a", "b", "c"].map((id, i) => ({
          id,
          input: "",
          expectedOutput: "x",
          points: i + 1,
          timeoutMs: 20_000,
          sortOrder: i,
        }));
        const result = await s.localTests.runLocalTests(source, tests, (done, total) => progress.push([done, total]));
        return { result, progress };
      },
      { language, entryFileName: file, content },
    );
    const [first, ...rest] = run.result.outcomes;
    expect(run.result.outcomes.map((o) => o.status)).toEqual(["compile_error", "compile_error", "compile_error"]);
    expect(first!.standardError).not.toBe("");
    expect(rest.map((o) => [o.standardError, o.actualOutput, o.durationMs])).toEqual([
      [first!.standardError, "", 0],
      [first!.standardError, "", 0],
    ]);
    expect(run.progress).toEqual([[1, 3]]);
    expect(run.result).toMatchObject({ pointsAwarded: 0, pointsAvailable: 6, allPassed: false });
  });
});

// Five starts of the window, each a page load and a boot: a busy machine needs more than a minute.
describe("the install record and report", { timeout: 180_000 }, () => {
  const reports = async () =>
    (await journey.service.control.log()).filter((e) => e.method === "POST" && e.path === "/api/desktop/installs");
  /**
   * Opens the window again (a start of the program), waits for its boot, and gives a report the time to go
   * out, so that a check that none went means something.
   */
  async function start() {
    await openWindow();
    await page.evaluate(() => window.__screens.booted);
    await page.waitForTimeout(400);
  }
  const thirteenHoursAgo = () => new Date(Date.now() - 13 * 60 * 60 * 1000).toISOString();

  it("reports a copy anonymously at most every 12 hours, only online and only once accepted", async () => {
    await start();
    const installId = await setting("install_id");
    const firstSeen = await setting("install_first_seen");
    expect(installId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    // The report goes out beside the start, unawaited: it is there once the service and the cache say so.
    await expect
      .poll(async () =>
        (await journey.service.control.state()).installs.find((install) => install.installId === installId),
      )
      .toMatchObject({ version: "5.30.1", platform: "linux" });
    await expect.poll(() => setting("install_last_reported")).not.toBeNull();

    // Started again soon: no report, a new latest start, the first start and identifier kept.
    await journey.service.control.clearLog();
    const lastUsed = await setting("install_last_used");
    await start();
    expect(await reports()).toEqual([]);
    expect(await setting("install_id")).toBe(installId);
    expect(await setting("install_first_seen")).toBe(firstSeen);
    expect(await setting("install_last_used")).not.toBe(lastUsed);
    const record = await inPage((s) => s.installRecord.currentInstallRecord());
    expect(record?.lastUsedAt).toBe(lastUsed);

    // Offline after 13 hours: nothing sent, nothing changed.
    const old = thirteenHoursAgo();
    await journey.cache("UPDATE app_setting SET value = $1 WHERE key = 'install_last_reported'", [old]);
    await journey.goOffline();
    await start();
    await journey.goOnline();
    expect(await reports()).toEqual([]);
    expect(await setting("install_last_reported")).toBe(old);

    // Refused: nothing stored, so the next start tries again.
    await journey.service.control.fail({ method: "POST", path: "/api/desktop/installs", kind: "status", status: 500 });
    await start();
    await journey.service.control.waitForRequest((e) => e.method === "POST" && e.path === "/api/desktop/installs");
    expect((await reports()).map((entry) => entry.status)).toEqual([500]);
    expect(await setting("install_last_reported")).toBe(old);

    // Accepted: the report carries the record and nothing about the user.
    await journey.service.control.clearLog();
    await start();
    await journey.service.control.waitForRequest((e) => e.method === "POST" && e.path === "/api/desktop/installs");
    const [sent] = await reports();
    expect(sent!.status).toBeGreaterThanOrEqual(200);
    expect(sent!.status).toBeLessThan(300);
    expect(sent!.headers).toMatchObject({
      authorization: null,
      "x-tavelorn-client": null,
      "content-type": "application/json",
    });
    expect(Object.keys(sent!.body as object)).toEqual(["installId", "version", "platform", "arch", "osVersion"]);
    expect(sent!.body).toMatchObject({ installId, version: "5.30.1", platform: "linux" });
    await expect.poll(() => setting("install_last_reported")).not.toBe(old);
    expect((await inPage((s) => s.installRecord.currentInstallRecord()))?.lastReportedAt).toBe(
      await setting("install_last_reported"),
    );
  });
});

describe("the account popover", () => {
  it("signs in, syncs, and on signing out with unsent work asks first: no keeps everything", async () => {
    await signedOutStart();
    await page.locator(".sign-in-button").click();
    await setTheme("dark");
    await screenshot("account-signed-out-dark");
    await setTheme("light");
    await screenshot("account-signed-out-light");
    await setTheme("dark");

    await signInThroughPopover(ANA);
    await popover().getByRole("button", { name: "Sync now" }).waitFor();
    await expect.poll(() => popover().locator(".identity").innerText()).toBe(`Ana\n${ANA}`);
    await expect
      .poll(() => journey.cache("SELECT email, role FROM account"))
      .toEqual([{ email: ANA, role: "student" }]);
    await expect.poll(storedToken).not.toBeNull();
    // The popover's sync after signing in brought the assignment.
    await expect.poll(() => count("assignment")).toBe(1);

    // Offline with a hand-in waiting: the offline question, answered no.
    await journey.goOffline();
    await queueRow();
    await expect.poll(() => popover().getByRole("button", { name: "Sync now" }).isDisabled()).toBe(true);
    await screenshot("account-signed-in-offline");
    journey.answerDialogs(false);
    await popover().getByRole("button", { name: "Sign out" }).click();
    const asked = await journey.waitForDialog("you are offline");
    expect(asked.message).toBe(
      "1 item of work is waiting to be sent and you are offline. Signing out deletes it from this computer.\n\n" +
        "Sign out and lose it?",
    );
    await expect.poll(fixtureLog).toContain("sign-out declined");
    expect(await count("account")).toBe(1);
    expect(await count("outbound_submission")).toBe(1);
    expect(await count("assignment")).toBe(1);
    expect(await storedToken()).not.toBeNull();
    await expect.poll(() => popover().locator(".identity").isVisible()).toBe(true);

    // Online, the hand-in fails on the server: it was tried with the token, then the question, no again.
    await journey.goOnline();
    await journey.service.control.fail({
      method: "POST",
      path: "/api/assignments/*/submissions",
      kind: "status",
      status: 500,
      times: 10,
    });
    journey.answerDialogs(false);
    await popover().getByRole("button", { name: "Sign out" }).click();
    await journey.waitForDialog("could not be sent");
    const tried = await journey.service.control.waitForRequest((e) => e.path === "/api/assignments/rev/submissions");
    expect(tried.headers.authorization).toMatch(/^Bearer /);
    await expect.poll(async () => (await fixtureLog()).filter((line) => line === "sign-out declined").length).toBe(2);
    expect(await count("outbound_submission")).toBe(1);
    expect(await storedToken()).not.toBeNull();

    // Asked again, now with what the last attempt said; yes wipes the account's data and the token.
    journey.answerDialogs(true);
    const before = journey.dialogs.length;
    await popover().getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => journey.dialogs.length).toBe(before + 1);
    expect(journey.dialogs.at(-1)!.message).toBe(
      "1 piece of work could not be sent to Tavelorn. Signing out deletes them from this computer.\n\n" +
        "The last attempt said: The server had a problem. Try again later.\n\nSign out and lose them?",
    );
    await expect.poll(fixtureLog).toContain("signed out");
    for (const table of ["account", "outbound_submission", "assignment", "assignment_test"]) {
      expect(await count(table), table).toBe(0);
    }
    expect(await storedToken()).toBeNull();
    await popover().getByRole("tab", { name: "Sign in" }).waitFor();
  });

  it("waits for a running sync before signing out, so nothing of the old account is written afterwards", async () => {
    await signedOutStart();
    await signInThroughPopover(ANA);
    await popover().getByRole("button", { name: "Sync now" }).waitFor();
    await expect.poll(() => count("assignment")).toBe(1);

    await journey.service.control.fail({
      method: "GET",
      path: "/api/student/assignments",
      kind: "delay",
      delayMs: 2500,
    });
    // The sign-out is asked for while this sync waits on its delayed download, not before the sync has
    // begun (the first sync's requests are in the log as well).
    const before = Math.max(0, ...(await journey.service.control.log()).map((entry) => entry.seq));
    await popover().getByRole("button", { name: "Sync now" }).click();
    await expect
      .poll(async () =>
        (await journey.service.control.log()).some(
          (entry) => entry.seq > before && entry.path === "/api/student/assignments",
        ),
      )
      .toBe(true);
    await popover().getByRole("button", { name: "Sign out" }).click();
    await expect.poll(fixtureLog, { timeout: 15_000 }).toContain("signed out");
    const lines = await fixtureLog();
    expect(lines.lastIndexOf("signed out"), lines.join(" | ")).toBeGreaterThan(
      lines.findLastIndex((line) => line.startsWith("sync:")),
    );
    // Give anything still on its way the time to land: the old account's rows stay gone.
    await page.waitForTimeout(500);
    expect(await count("assignment")).toBe(0);
    expect(await count("account")).toBe(0);
  });

  it("never lets another account inherit the previous one's unsent work", async () => {
    await signedOutStart();
    // Ana's session ran out without a sign-out: her account, a hand-in and a working file are still cached.
    const ana = (await journey.service.control.state()).accounts.find((a) => a.email === ANA)!;
    await journey.cache("INSERT INTO account (id, email, name, role) VALUES ($1, $2, $3, $4)", [
      ana.id,
      ana.email,
      ana.name,
      ana.role,
    ]);
    await journey.cache(
      "INSERT INTO workspace_file (assignment_id, name, content, updated_at) VALUES ('rev', 'main.py', 'x', $1)",
      [new Date().toISOString()],
    );
    await queueRow();

    journey.answerDialogs(false);
    await signInThroughPopover(TOM);
    const asked = await journey.waitForDialog("Signing in as");
    expect(asked.message).toBe(
      `1 piece of work by ${ANA} has not been sent to Tavelorn. Signing in as ${TOM} deletes it from this ` +
        "computer.\n\nSign in and lose it?",
    );
    await popover().getByText("Not signed in. The work waiting to be sent stays on this computer.").waitFor();
    expect(await journey.cache("SELECT email FROM account")).toEqual([{ email: ANA }]);
    expect(await count("outbound_submission")).toBe(1);
    expect(await count("workspace_file")).toBe(1);
    expect(await storedToken()).toBeNull();

    journey.answerDialogs(true);
    await popover().getByRole("button", { name: "Sign in", exact: true }).click();
    await popover().getByRole("button", { name: "Sync now" }).waitFor();
    await expect.poll(() => popover().locator(".identity").innerText()).toBe(`Tom\n${TOM}`);
    await expect.poll(() => journey.cache("SELECT email FROM account")).toEqual([{ email: TOM }]);
    await expect.poll(() => count("outbound_submission")).toBe(0);
    await expect.poll(() => count("workspace_file")).toBe(0);
    // Ana's hand-in never went out under Tom's session.
    expect((await journey.service.control.log()).filter((e) => e.path.endsWith("/submissions"))).toEqual([]);
  });

  it("refuses a short password before anything is sent, and shows the service's own refusal", async () => {
    await signedOutStart();
    await signInThroughPopover("new@example.com", "Sign up", "abcde");
    const message = await popover()
      .getByLabel("Password")
      .evaluate((input: HTMLInputElement) => input.validationMessage);
    expect(message).toMatch(/6 characters/);
    await expect.poll(() => popover().getByText("At least 6 characters.").isVisible()).toBe(true);
    expect((await journey.service.control.log()).filter((e) => e.path === "/api/register")).toEqual([]);

    await signInThroughPopover(ANA, "Sign up", "abcdef");
    await popover().getByText("An account with this email already exists.").waitFor();
    await expect.poll(() => popover().getByLabel("Email").inputValue()).toBe(ANA);
    await screenshot("account-sign-up-refused");
    expect(await count("account")).toBe(0);
    expect(await storedToken()).toBeNull();
  });
});

describe("the settings screen", () => {
  const sections = () =>
    page.locator("[data-section]").evaluateAll((all) => all.map((s) => s.getAttribute("data-section")));
  const reading = (row: string) => page.locator(`[data-row="${row}"] .setting-control`).innerText();
  const search = () => page.getByRole("searchbox", { name: "Search settings" });

  beforeAll(async () => {
    await signedOutStart();
    await signInThroughPopover(TOM);
    await popover().getByRole("button", { name: "Sync now" }).waitFor();
    await page.keyboard.press("Escape");
  });

  it("shows a teacher the install statistics", async () => {
    await openWindow("settings");
    await expect.poll(() => reading("installs-total")).toBe("4");
    expect(await reading("installs-active")).toBe("3");
    expect(await reading("installs-latest")).toBe("50%");
    await expect
      .poll(() => page.locator('[data-row="installs-latest"] .pill').getAttribute("class"))
      .toBe("pill is-warning");
    const versions = await page
      .locator(".install-version")
      .evaluateAll((lines) =>
        lines.map((line) => [
          line.querySelector(".install-version-name")!.textContent,
          line.querySelector(".install-version-fill")!.className,
          line.querySelector(".install-version-count")!.textContent,
        ]),
      );
    expect(versions).toEqual([
      ["5.31.0", "install-version-fill is-current", "2"],
      ["5.30.1", "install-version-fill", "2 · 1 in use"],
    ]);
    expect(await reading("version")).toBe("5.30.1");
    expect(await reading("install-id")).toBe(await setting("install_id"));
    // Reached through its navigation button, which scrolls it to the top and marks it the current section.
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name: "Installations" })
      .click();
    await expect.poll(() => page.locator(".settings-nav-item.is-active").textContent()).toBe("Installations");
    await screenshot("settings-installs-dark");
  });

  it.each([
    ["about", "telemetry"],
    ["updates", "upgrade"],
    ["installs", "machines"],
    ["compilers", "interpreter"],
    ["appearance", "dark"],
    ["editor", "squiggles"],
    ["autocomplete", "intellisense"],
    ["data", "storage"],
  ])("reaches the %s section through the search for %j and through its navigation", async (id, word) => {
    // One window serves every section.
    if (!(await page.locator(".settings-screen").isVisible())) await openWindow("settings");
    await search().fill(word);
    await expect.poll(sections).toEqual([id]);
    await page
      .getByRole("navigation", { name: "Settings sections" })
      .locator(`.settings-nav-item`)
      .nth(["about", "updates", "installs", "compilers", "appearance", "editor", "autocomplete", "data"].indexOf(id))
      .click();
    await expect.poll(() => search().inputValue()).toBe("");
    await expect.poll(async () => (await sections()).length).toBe(8);
    // The section is scrolled to the top of the content, or the content is scrolled as far as it goes.
    await expect
      .poll(() =>
        page.evaluate((id) => {
          const content = document.querySelector(".settings-content")!;
          const section = document.querySelector(`[data-section="${id}"]`)!;
          const offset = section.getBoundingClientRect().top - content.getBoundingClientRect().top;
          const atEnd = content.scrollTop + content.clientHeight >= content.scrollHeight - 1;
          const active = document.querySelector(".settings-nav-item.is-active")?.textContent;
          return (Math.abs(offset) < 2 && active === section.querySelector("h2")!.textContent) || atEnd;
        }, id),
      )
      .toBe(true);
  });

  it("says when nothing matches, in both themes and in a narrow window", async () => {
    await openWindow("settings");
    await search().fill("zzz");
    await page.getByText("Nothing here matches “zzz”.").waitFor();
    await screenshot("settings-no-match-dark");
    await search().fill("");
    for (const theme of ["dark", "light"] as const) {
      await page
        .getByRole("group", { name: "Theme" })
        .getByRole("button", { name: theme === "dark" ? "Dark" : "Light" })
        .click();
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      await expect.poll(() => page.evaluate(() => window.localStorage.getItem("tavelorn.theme"))).toBe(theme);
      // The click scrolled the theme switch into view; the pictures show the screen from its top.
      await page.locator(".settings-content").evaluate((content) => (content.scrollTop = 0));
      await page.setViewportSize({ width: 1280, height: 800 });
      await screenshot(`settings-wide-${theme}`);
      await page.setViewportSize({ width: 760, height: 800 });
      const layout = await page.evaluate(() => {
        const nav = document.querySelector(".settings-nav")!.getBoundingClientRect();
        const content = document.querySelector(".settings-content")!.getBoundingClientRect();
        return { navAbove: nav.bottom <= content.top + 1, fullWidth: Math.abs(nav.width - content.width) < 2 };
      });
      expect(layout).toEqual({ navAbove: true, fullWidth: true });
      await screenshot(`settings-narrow-${theme}`);
    }
    await page.getByRole("group", { name: "Theme" }).getByRole("button", { name: "Dark" }).click();
  });

  it("keeps what is typed in a number field while it has the focus and clamps on leaving it", async () => {
    await openWindow("settings");
    const fontSize = page.getByRole("spinbutton", { name: "Font size" });
    const stored = async () =>
      (JSON.parse((await setting("settings")) ?? "{}") as { editor?: { fontSize?: number } }).editor?.fontSize;
    await fontSize.fill("");
    await fontSize.pressSequentially("40");
    await expect.poll(() => fontSize.inputValue()).toBe("40");
    expect(await stored()).not.toBe(40);
    await fontSize.press("Tab");
    await expect.poll(stored).toBe(28);
    await expect.poll(() => fontSize.inputValue()).toBe("28");

    await fontSize.fill("");
    await fontSize.pressSequentially("13.3");
    await expect.poll(stored).toBe(13.3);
    await expect.poll(() => fontSize.inputValue()).toBe("13.3");
    await fontSize.press("Tab");
    await expect.poll(() => fontSize.inputValue()).toBe("13.3");
  });
});

describe("updates", () => {
  const program = () => process.env.TAVELORN_PROGRAM!;
  const digest = () => createHash("sha256").update(readFileSync(program())).digest("hex");
  const offered: SeedUpdate = {
    version: "5.31.0",
    notes: "Faster runs.\nThe terminal keeps its colours.",
    date: "2026-03-01T10:00:00Z",
    signature: Buffer.from("untrusted comment: signature\nnot a real signature\n").toString("base64"),
    packageBase64: Buffer.from("not a real package").toString("base64"),
  };
  const pill = () => page.locator(".about-update-line .pill");

  afterAll(() => journey.service.control.setUpdate(null));

  it("shows no update, then an offered one with its notes, its download starting, and the test build's refusal", async () => {
    const before = { digest: digest(), modified: statSync(program()).mtimeMs };
    await journey.service.control.setUpdate(null);
    await openWindow("about");
    await expect.poll(() => pill().innerText()).toBe("You are up to date");
    await expect.poll(() => pill().getAttribute("class")).toBe("pill is-success");
    await screenshot("about-current-dark");

    await journey.service.control.setUpdate(offered);
    await page.getByRole("button", { name: "Check again" }).click();
    await expect.poll(() => pill().innerText()).toBe("Version 5.31.0 is available");
    await expect
      .poll(() => page.locator(".about-notes-text").innerText())
      .toBe("Faster runs.\nThe terminal keeps its colours.");
    await screenshot("about-available-dark");
    await setTheme("light");
    await screenshot("about-available-light");
    await setTheme("dark");

    // Hold the install command back a moment, to see the download begin.
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/__ipc/plugin%3Aupdater%7Cdownload_and_install", async (route) => {
      await held;
      await route.continue();
    });
    try {
      await page.getByRole("button", { name: "Install update" }).click();
      await expect.poll(() => pill().innerText()).toBe("Downloading 5.31.0…");
      await expect
        .poll(() =>
          page
            .getByRole("button")
            .filter({ hasText: /Install update|Check again/ })
            .count(),
        )
        .toBe(0);
      release();
      await expect.poll(() => pill().innerText()).toBe("The update could not be installed.");
    } finally {
      release();
      await page.unroute("**/__ipc/plugin%3Aupdater%7Cdownload_and_install");
    }
    await expect.poll(() => pill().getAttribute("class")).toBe("pill is-warning");
    await expect.poll(() => page.getByRole("button", { name: "Check again" }).isVisible()).toBe(true);
    await screenshot("about-refused-dark");

    // Nothing was downloaded or replaced.
    expect((await journey.service.control.log()).filter((e) => e.path.startsWith("/downloads/"))).toEqual([]);
    expect({ digest: digest(), modified: statSync(program()).mtimeMs }).toEqual(before);
  });

  it("runs the same flow from the settings screen, and says so while offline", async () => {
    await journey.service.control.setUpdate(offered);
    await openWindow("settings");
    const status = page.locator('[data-row="update-status"] .pill');
    await expect.poll(() => status.innerText()).toBe("Not checked yet");
    await page.getByRole("button", { name: "Check now" }).click();
    await expect.poll(() => status.innerText()).toBe("Version 5.31.0 is available");
    await expect
      .poll(() => page.locator(".setting-notes").innerText())
      .toBe("Faster runs.\nThe terminal keeps its colours.");
    await expect.poll(() => page.getByText("What changed in 5.31.0").isVisible()).toBe(true);
    await page
      .locator('[data-section="updates"]')
      .screenshot({ path: join(screenshotFolder(), "screens-settings-update.png") });
    await page.getByRole("button", { name: "Install 5.31.0" }).click();
    await expect.poll(() => status.innerText()).toBe("The update could not be installed.");

    await journey.goOffline();
    await openWindow("about");
    await expect.poll(() => pill().innerText()).toBe("You are offline, so Tavelorn cannot look for updates.");
    await expect.poll(() => page.getByRole("button", { name: "Check again" }).isVisible()).toBe(true);
  });
});

describe("help and shortcuts", () => {
  const listed = () => page.locator(".docs-link").allInnerTexts();

  it("finds a page by a word of its body only, and keeps open on Escape", async () => {
    await openWindow("help");
    const dialog = page.getByRole("dialog", { name: "Documentation" });
    await screenshot("help-dark");
    await setTheme("light");
    await screenshot("help-light");
    await setTheme("dark");
    const searchBox = page.getByRole("searchbox", { name: "Search the documentation" });
    // The field leaves room for the whole of its placeholder, in the type it is drawn in.
    const room = (input: HTMLInputElement) => {
      const style = getComputedStyle(input);
      const measure = document.createElement("canvas").getContext("2d")!;
      measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      return input.clientWidth - padding - measure.measureText(input.placeholder).width;
    };
    await expect.poll(() => searchBox.evaluate(room)).toBeGreaterThan(0);
    await searchBox.fill("patiently");
    await expect.poll(listed).toEqual(["What Tavelorn is"]);
    await searchBox.fill("hidden tests");
    await expect.poll(listed).toEqual(["Working offline"]);
    await page.getByRole("button", { name: "Working offline" }).click();
    await expect.poll(() => page.locator(".docs-body h1").innerText()).toBe("Working offline");
    await searchBox.fill("Ctrl");
    await page.getByText("Nothing matches that.").waitFor();
    await expect.poll(() => page.locator(".docs-body h1").innerText()).toBe("Working offline");
    await searchBox.fill("");
    await page.getByRole("button", { name: "Your first program" }).click();
    await screenshot("help-page-dark");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.isVisible()).toBe(true);
    await page.setViewportSize({ width: 700, height: 640 });
    await screenshot("help-narrow-dark");
    await page.mouse.click(3, 636);
    await expect.poll(() => dialog.count()).toBe(0);
  });

  it("lists every keyboard shortcut", async () => {
    await openWindow("shortcuts");
    const dialog = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    const groups = () => dialog.locator("section h3").allTextContents();
    await expect
      .poll(groups)
      .toEqual([
        "Running your code",
        "Files",
        "Editing",
        "Lines",
        "Find and replace",
        "Selection and multiple cursors",
        "Getting around",
        "Terminal",
        "Dialogs and menus",
      ]);
    await expect.poll(() => dialog.locator(".settings-row").count()).toBe(51);
    // Ctrl+Enter runs the file, from the editor too; inserting a line below is Shift+Enter.
    await expect.poll(() => dialog.locator("kbd", { hasText: /^Ctrl \+ Enter$/ }).count()).toBe(1);
    await expect.poll(() => dialog.locator("kbd", { hasText: /^Shift \+ Enter$/ }).count()).toBe(1);
    await expect.poll(() => dialog.locator("kbd", { hasText: /^Ctrl \+ `$/ }).count()).toBe(1);
    await screenshot("shortcuts-dark");
    await setTheme("light");
    await screenshot("shortcuts-light");
    await setTheme("dark");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
  });
});
