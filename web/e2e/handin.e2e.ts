// The assignment check and the hand-in in Chromium inside the real program's page, against the real
// native side and the fake teaching service: a check of a real Python program on this computer, a
// hand-in queued while offline and sent once when the connection comes back, its verdict, and a double
// press that hands in once. The sync and hand-in flows drive the real task panel in a fixture window.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ANA, FAILED_NOTE, handInSeed, REVERSE } from "./fixtures/handin/seed";
import { buildFixture, serveFixture } from "./support/fixturePage";
import { screenshotFolder, startJourney, type Journey } from "./support/journey";
import { patientSeed } from "./support/weekSeed";

let journey: Journey;
let page: Page;

beforeAll(async () => {
  const files = await buildFixture("handin", { base: "/handin/" });
  journey = await startJourney({ seed: patientSeed(handInSeed) });
  page = journey.page;
  // The fixture is served under the program's own origin, so its native calls reach the real program.
  await serveFixture(page, journey.program.origin, "/handin/", files);
  await journey.signIn(ANA);
}, 180_000);

afterAll(async () => {
  await journey?.close();
});

let opened = 0;

/**
 * Opens the fixture window anew; its first sync brings the assignments (on a busy machine the native
 * side's requests may take long), then opens one of them.
 */
async function openAssignment(id: string) {
  await page.evaluate(() => window.localStorage.setItem("tavelorn.theme", "dark"));
  await page.goto(`${journey.program.origin}/handin/index.html?start=${(opened += 1)}#token=${journey.program.token}`);
  await page.locator(".handin-fixture").waitFor();
  const status = page.getByTestId("sync");
  await status.getByText(/^(done|failed|offline|signed-out): /).waitFor({ timeout: 60_000 });
  await expect.poll(() => status.textContent()).toMatch(/^done: /);
  await page.evaluate((id) => window.__handin.open(id), id);
  await page.locator(".task-head h2").waitFor();
}

const setContent = (content: string) => page.evaluate((content) => window.__handin.setContent(content), content);
const unsent = async () =>
  (await journey.cache<{ kind: string }>("SELECT kind FROM outbound_submission WHERE sent_at IS NULL")).map(
    (row) => row.kind,
  );
const handedIn = async (assignmentId: string) =>
  (await journey.service.control.submissions()).filter((record) => record.assignmentId === assignmentId);

async function screenshots(name: string) {
  for (const theme of ["dark", "light"] as const) {
    await page.evaluate((theme) => (document.documentElement.dataset.theme = theme), theme);
    for (const [size, width] of [
      ["narrow", 900],
      ["wide", 1500],
    ] as const) {
      await page.setViewportSize({ width, height: 760 });
      await page.screenshot({
        path: join(screenshotFolder(), `handin-${name}-${theme}-${size}.png`),
        animations: "disabled",
      });
    }
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = "dark"));
  await page.setViewportSize({ width: 1280, height: 800 });
}

describe("checking and handing in an assignment", { timeout: 120_000 }, () => {
  it("checks the file on this computer and shows the points, sending nothing", async () => {
    await journey.service.control.clearLog();
    await openAssignment("rev");
    await setContent(REVERSE);
    await page.getByRole("button", { name: "Check 1 test" }).click();
    await page.locator(".test-row.is-passed .test-points").getByText("2/2").waitFor();
    await expect.poll(() => page.locator(".side-card-tabs .badge").textContent()).toBe("1/1");
    const log = await journey.service.control.log();
    expect(log.filter((entry) => entry.path.includes("/submissions"))).toEqual([]);
    // The check saved the file first, which queues a draft of it for a student.
    expect(await journey.cache("SELECT content FROM workspace_file WHERE assignment_id = 'rev'")).toEqual([
      { content: REVERSE },
    ]);
  });

  it("queues a hand-in while offline, then sends it once when the connection returns and shows it marked", async () => {
    await openAssignment("rev");
    await setContent(REVERSE);
    await journey.goOffline();
    await page.getByRole("button", { name: "Submit assignment" }).click();
    await page.getByText("Saved on this computer. It goes out when you are back online.").waitFor();
    await page.locator(".task-actions .pill").getByText("2 waiting").waitFor();
    expect(await unsent()).toEqual(["workspace", "submission"]);
    await screenshots("offline");
    expect(await handedIn("rev")).toEqual([]);

    await journey.goOnline();
    await page.getByTestId("queued").getByText("0 queued").waitFor({ timeout: 30_000 });
    await page.locator(".task-meta").getByText("Completed").waitFor({ timeout: 30_000 });
    expect(await unsent()).toEqual([]);
    const records = await handedIn("rev");
    expect(records.map((record) => [record.file.content, record.verdict.completed])).toEqual([[REVERSE, true]]);
    await expect.poll(() => page.getByRole("button", { name: "Submit assignment" }).isDisabled()).toBe(true);
  });

  it("hands in once for a double press, and shows the verdict on that hand-in", async () => {
    await openAssignment("twice");
    await setContent("print(1)\n");
    await page.getByRole("button", { name: "Submit assignment" }).dblclick();
    await page.getByText(FAILED_NOTE).waitFor({ timeout: 30_000 });
    expect(await handedIn("twice")).toHaveLength(1);
    await screenshots("failed");

    // The action itself, pressed twice before the first press has saved: still one hand-in more.
    await page.evaluate(() => Promise.all([window.__handin.handIn(), window.__handin.handIn()]));
    await page.getByText(FAILED_NOTE).waitFor();
    expect(await handedIn("twice")).toHaveLength(2);
    expect(await unsent()).toEqual([]);
  });
});
