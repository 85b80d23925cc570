// The assignment check and the hand-in in the booted workbench of the real program, against the fake
// teaching service: a check on this computer with its points, a hand-in queued while offline with the
// status bar's waiting count and sent once when the connection returns, and a double press that hands in once.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ANA, FAILED_NOTE, handInSeed, REVERSE } from "./fixtures/handin/seed";
import { startJourney, type Journey } from "./support/journey";
import { patientSeed } from "./support/weekSeed";
import * as workbench from "./support/workbench";

let journey: Journey;
let page: Page;

beforeAll(async () => {
  journey = await startJourney({ seed: patientSeed(handInSeed) });
  page = journey.page;
  await journey.signIn(ANA);
  await page.locator(".window > .status-bar").waitFor({ timeout: 30_000 });
  // The first sync brings the assignments; on a busy machine the native side's requests may take long.
  await workbench.showAssignments(page, "Twice");
}, 180_000);

afterAll(async () => {
  await journey?.close();
});

const openAssignment = (name: string) => workbench.openAssignment(page, name);
const setContent = (content: string) => workbench.setContent(page, content);
const statusBar = () => workbench.statusBar(page);
const unsent = () => workbench.unsent(journey);
const handedIn = (assignmentId: string) => workbench.handedIn(journey, assignmentId);

describe("checking and handing in from the workbench", { timeout: 120_000 }, () => {
  it("checks the file on this computer and shows the points, sending nothing", async () => {
    await journey.service.control.clearLog();
    await openAssignment("Reverse");
    await setContent(REVERSE);
    await page.getByRole("button", { name: "Check 1 test" }).click();
    await page.locator(".test-row.is-passed .test-points").getByText("2/2").waitFor({ timeout: 30_000 });
    const log = await journey.service.control.log();
    expect(log.filter((entry) => entry.path.includes("/submissions"))).toEqual([]);
    await journey.screenshot("workbench-check-passed");
  });

  it("queues a hand-in offline with the status bar's waiting count, and sends it once back online", async () => {
    await openAssignment("Reverse");
    await setContent(REVERSE);
    await journey.goOffline();
    await page.getByRole("button", { name: "Submit assignment" }).click();
    await page.getByText("Saved on this computer. It goes out when you are back online.").waitFor();
    await statusBar()
      .getByText(/2 waiting/)
      .waitFor();
    expect(await unsent()).toEqual(["workspace", "submission"]);
    expect(await handedIn("rev")).toEqual([]);
    await journey.screenshot("workbench-handin-queued");

    await journey.goOnline();
    // The verdict: the assignment is marked completed in the explorer.
    await page
      .locator(".side-panel .tree-row", { hasText: "Reverse" })
      .getByText("Completed")
      .waitFor({ timeout: 30_000 });
    await expect.poll(() => statusBar().innerText(), { timeout: 30_000 }).not.toMatch(/waiting/);
    expect(await unsent()).toEqual([]);
    const records = await handedIn("rev");
    expect(records.map((record) => [record.file.content, record.verdict.completed])).toEqual([[REVERSE, true]]);
  });

  it("hands in once for a double press, and shows the verdict of that hand-in", async () => {
    await openAssignment("Twice");
    await setContent("print(1)\n");
    await page.getByRole("button", { name: "Submit assignment" }).dblclick();
    await page.getByText(FAILED_NOTE).waitFor({ timeout: 30_000 });
    expect(await handedIn("twice")).toHaveLength(1);
    await expect.poll(unsent).toEqual([]);
    await journey.screenshot("workbench-handin-failed");
  });
});
