// A hand-in made offline: the page says it is kept on this computer and counts what waits; the window is
// reloaded (a restart) while still offline and keeps both the work and the queue; back online the hand-in
// goes out exactly once and its verdict is shown.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { editorText } from "../support/editor";
import type { Journey } from "../support/journey";
import { REVERSE, signedInForFile } from "../support/weekSeed";
import * as workbench from "../support/workbench";

let journey: Journey;
let page: Page;
signedInForFile("Reverse", (started) => {
  journey = started;
  page = started.page;
});

const OFFLINE_NOTE = "Saved on this computer. It goes out when you are back online.";

describe("a hand-in made offline", { timeout: 180_000 }, () => {
  it("is queued, survives a reload while offline, and is sent exactly once when back online", async () => {
    await workbench.openAssignment(page, "Reverse");
    await workbench.setContent(page, REVERSE);
    await journey.goOffline();

    await page.getByRole("button", { name: "Submit assignment" }).click();
    await workbench.taskNote(page).getByText(OFFLINE_NOTE).waitFor({ timeout: 30_000 });
    await page.locator(".task-actions .pill").getByText("2 waiting").waitFor();
    await workbench.statusBar(page).getByText("Offline · 2 waiting").waitFor();
    expect(await workbench.unsent(journey)).toEqual(["workspace", "submission"]);
    expect(await workbench.handInRequests(journey, "rev")).toEqual([]);
    await workbench.screenshotBothThemes(journey, "week-offline-queued");

    // The queue's list in the status bar names both pieces of work.
    await workbench.statusBar(page).locator(".sync-status > .item").click();
    const queue = page.getByRole("dialog", { name: "Sync queue" });
    await expect
      .poll(() => queue.locator(".sync-queue-item").allInnerTexts())
      .toEqual([expect.stringContaining("Draft sync"), expect.stringContaining("Assignment submission")]);
    await expect.poll(() => queue.getByRole("button", { name: "Retry now" }).isDisabled()).toBe(true);
    await journey.screenshot("week-offline-queue-list");

    // A restart of the window while still offline: the work and the queue are still there.
    await journey.reload();
    await workbench.statusBar(page).getByText("Offline · 2 waiting").waitFor({ timeout: 30_000 });
    await workbench.showAssignments(page, "Reverse");
    await workbench.openAssignment(page, "Reverse");
    await expect.poll(() => editorText(page)).toBe(REVERSE);
    await page.locator(".task-actions .pill").getByText("2 waiting").waitFor();
    expect(await workbench.unsent(journey)).toEqual(["workspace", "submission"]);
    expect(await workbench.handInRequests(journey, "rev")).toEqual([]);
    await journey.screenshot("week-offline-after-reload");

    // Back online: the draft and the hand-in go out, the hand-in once, and the verdict shows.
    await journey.goOnline();
    await workbench.assignmentRow(page, "Reverse").getByText("Completed").waitFor({ timeout: 60_000 });
    await expect.poll(() => workbench.statusBar(page).innerText(), { timeout: 30_000 }).not.toMatch(/waiting/);
    await page.locator(".task-meta .pill").getByText("Completed").waitFor();
    await expect
      .poll(() => page.locator(".task-meta .pill").getAttribute("title"))
      .toBe("Completed with 2 out of 2 points.");
    await expect.poll(() => page.getByRole("button", { name: "Submit assignment" }).isDisabled()).toBe(true);
    await workbench.screenshotBothThemes(journey, "week-offline-sent");

    expect(await workbench.unsent(journey)).toEqual([]);
    const records = await workbench.handedIn(journey, "rev");
    expect(records.map((record) => [record.file.content, record.verdict.completed])).toEqual([[REVERSE, true]]);
    // Give a second sender (the poller beside the sync) the time to have tried: still one request.
    await page.waitForTimeout(1000);
    expect(await workbench.handInRequests(journey, "rev")).toHaveLength(1);
    const drafts = (await journey.service.control.state()).drafts.filter((draft) => draft.assignmentId === "rev");
    expect(drafts.map((draft) => draft.file.content)).toEqual([REVERSE]);
  });
});
