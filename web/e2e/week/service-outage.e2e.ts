// The teaching service down for a while with the network up: a hand-in made then waits on this computer
// and the status bar says so. Once the service is back, the queue poller sends it on its own, and the
// screen catches up without anybody pressing a button: the status bar is no longer offline nor counting
// waiting work, the hand-in reached the service exactly once and the assignments list shows its state.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { Journey } from "../support/journey";
import { REVERSE, signedInForFile } from "../support/weekSeed";
import * as workbench from "../support/workbench";

let journey: Journey;
let page: Page;
signedInForFile("Reverse", (started) => {
  journey = started;
  page = started.page;
});

const syncPill = () => workbench.statusBar(page).locator(".sync-status > .item");

describe("a hand-in made while the service is down", { timeout: 240_000 }, () => {
  it("goes out once the service is back, and the status bar and the assignments list catch up by themselves", async () => {
    await workbench.openAssignment(page, "Reverse");
    await workbench.setContent(page, REVERSE);

    // Every request of the program fails as a service that is down would answer; the network stays up.
    await journey.service.control.fail({ path: "/api/**", kind: "status", status: 503, times: 100_000 });
    await page.getByRole("button", { name: "Submit assignment" }).click();
    await workbench
      .taskNote(page)
      .getByText(/^Saved on this computer\./)
      .waitFor({ timeout: 30_000 });
    await page.locator(".task-actions .pill").getByText("2 waiting").waitFor();
    await syncPill().getByText("Offline · 2 waiting").waitFor({ timeout: 30_000 });
    expect(await workbench.unsent(journey)).toEqual(["workspace", "submission"]);
    expect(await workbench.handedIn(journey, "rev")).toEqual([]);
    await expect.poll(() => workbench.assignmentRow(page, "Reverse").innerText()).not.toMatch(/Completed/);
    await workbench.screenshotBothThemes(journey, "week-outage-waiting");

    // The service is back. Nothing is pressed: within the poller's minute the work goes out and a full
    // sync brings the phase, the count and the assignment's state up to date.
    await journey.service.control.clearFailures();
    await expect.poll(() => syncPill().innerText(), { timeout: 75_000 }).not.toMatch(/Offline|waiting|Syncing/);
    await expect.poll(() => syncPill().locator(".pill").getAttribute("class")).toContain("is-success");
    await workbench.assignmentRow(page, "Reverse").getByText("Completed").waitFor({ timeout: 30_000 });
    await workbench.taskNote(page).getByText("Handed in and marked. This assignment is complete.").waitFor();
    await page.locator(".task-actions .pill").getByText("2 waiting").waitFor({ state: "detached" });
    await workbench.screenshotBothThemes(journey, "week-outage-caught-up");

    expect(await workbench.unsent(journey)).toEqual([]);
    const records = await workbench.handedIn(journey, "rev");
    expect(records.map((record) => [record.file.content, record.verdict.completed])).toEqual([[REVERSE, true]]);
    const stored = (await workbench.handInRequests(journey, "rev")).filter((entry) => entry.status === 200);
    expect(stored).toHaveLength(1);
    const drafts = (await journey.service.control.state()).drafts.filter((draft) => draft.assignmentId === "rev");
    expect(drafts.map((draft) => draft.file.content)).toEqual([REVERSE]);
  });
});
