// The teaching service failing under a student's hand-in: first it answers with server errors, then the
// session expires. Nothing the student typed or queued is lost, the page says what is going on in plain
// sentences, and after signing in again the queue drains: the hand-in arrives once, the latest draft too.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { serviceTexts } from "../fake-service/texts";
import { editorText, focusEditor, typeLines } from "../support/editor";
import type { Journey } from "../support/journey";
import { ANA, PASSWORD, REVERSE, signedInForFile } from "../support/weekSeed";
import * as workbench from "../support/workbench";

let journey: Journey;
let page: Page;
signedInForFile("Reverse", (started) => {
  journey = started;
  page = started.page;
});

const KEEPS_TRYING = "Saved on this computer. Tavelorn keeps trying to send it.";
/** The working file after the hand-in: the handed-in answer and a line typed while the service failed. */
const LATER = `${REVERSE}# reversed with a slice`;

const syncPill = () => workbench.statusBar(page).locator(".sync-status > .item");
const queuePopover = () => page.getByRole("dialog", { name: "Sync queue" });
const savedInCache = async () =>
  (await journey.cache<{ content: string }>("SELECT content FROM workspace_file WHERE assignment_id = 'rev'")).map(
    (row) => row.content,
  );

async function openQueue() {
  await workbench.showThrough(queuePopover(), syncPill());
}

/** The queue's popover stays open on Escape and a press elsewhere; its own button closes it. */
async function closeQueue() {
  await queuePopover().getByRole("button", { name: "Close sync queue" }).click();
  await queuePopover().waitFor({ state: "hidden" });
}

describe("the service failing under a hand-in", { timeout: 240_000 }, () => {
  it("keeps the work through server errors and an expired session, and sends it once after signing in again", async () => {
    await workbench.openAssignment(page, "Reverse");
    await workbench.setContent(page, REVERSE);

    // Server errors for the draft and the hand-in, until told otherwise.
    await journey.service.control.fail(
      { method: "PATCH", path: "/api/assignments/*/workspace", kind: "status", status: 500, times: 1000 },
      { method: "POST", path: "/api/assignments/*/submissions", kind: "status", status: 500, times: 1000 },
    );
    await page.getByRole("button", { name: "Submit assignment" }).click();
    await workbench.taskNote(page).getByText(KEEPS_TRYING).waitFor({ timeout: 30_000 });
    await page.locator(".task-actions .pill").getByText("2 waiting").waitFor();
    await syncPill().getByText("Sync failed · 2 waiting").waitFor();
    expect(await workbench.unsent(journey)).toEqual(["workspace", "submission"]);
    expect(await workbench.handedIn(journey, "rev")).toEqual([]);
    await openQueue();
    await expect
      .poll(() => queuePopover().locator(".sync-queue-head span").innerText())
      .toBe(`Synced: 2 assignments, 0 workspaces, 2 still waiting, queued work (${serviceTexts.serverError}) failed.`);
    await expect
      .poll(() => queuePopover().locator(".sync-queue-error").allInnerTexts())
      .toEqual([serviceTexts.serverError]);
    await workbench.screenshotBothThemes(journey, "week-failing-server-errors");

    // Retrying by hand meets the same errors; still nothing lost, nothing handed in.
    const triedBefore = (await journey.service.control.log()).filter((entry) => entry.status === 500).length;
    await openQueue();
    await queuePopover().getByRole("button", { name: "Retry now" }).click();
    await expect
      .poll(async () => (await journey.service.control.log()).filter((entry) => entry.status === 500).length)
      .toBeGreaterThan(triedBefore);
    await queuePopover().getByRole("button", { name: "Retry now" }).waitFor();
    await syncPill().getByText("Sync failed · 2 waiting").waitFor();
    expect(await workbench.unsent(journey)).toEqual(["workspace", "submission"]);
    await closeQueue();

    // The student keeps typing meanwhile; the save is kept on this computer.
    await focusEditor(page);
    await typeLines(page, "# reversed with a slice");
    await expect.poll(savedInCache).toEqual([LATER]);
    await workbench.statusBar(page).getByText("Saved", { exact: true }).waitFor();

    // Then the session expires: the page says to sign in again. (Expired before the failures end, so that
    // no retry in between finds the service well.)
    await journey.service.control.expireSession({ email: ANA });
    await journey.service.control.clearFailures();
    await openQueue();
    await queuePopover().getByRole("button", { name: "Retry now" }).click();
    await syncPill().getByText("Sign in again · 2 waiting").waitFor({ timeout: 30_000 });
    await expect
      .poll(() => queuePopover().locator(".sync-queue-head span").innerText())
      .toBe("Your session has expired. Sign in again to sync.");
    expect(await workbench.handedIn(journey, "rev")).toEqual([]);
    await workbench.screenshotBothThemes(journey, "week-failing-session-expired");
    await closeQueue();

    // A restart of the window in between: the typed text and the queue are still there.
    await journey.reload();
    await workbench.showAssignments(page, "Reverse");
    await workbench.openAssignment(page, "Reverse");
    await expect.poll(() => editorText(page)).toBe(LATER);
    await syncPill().getByText("Sign in again · 2 waiting").waitFor({ timeout: 30_000 });
    expect(await workbench.unsent(journey)).toEqual(["submission", "workspace"]);

    // Signing in again through the account popover drains the queue: the hand-in once, the latest draft.
    await page.locator(".sign-in-button").click();
    const popover = workbench.accountPopover(page);
    await popover.getByRole("tab", { name: "Sign in" }).waitFor();
    await journey.screenshot("week-failing-sign-in-again");
    await workbench.signInThroughPopover(page, ANA, PASSWORD);
    await popover.getByRole("button", { name: "Sync now" }).waitFor({ timeout: 30_000 });
    await page.keyboard.press("Escape");
    await workbench.assignmentRow(page, "Reverse").getByText("Completed").waitFor({ timeout: 60_000 });
    await expect.poll(() => workbench.unsent(journey), { timeout: 30_000 }).toEqual([]);
    await expect.poll(() => syncPill().innerText()).not.toMatch(/waiting/);
    await journey.screenshot("week-failing-drained");

    const records = await workbench.handedIn(journey, "rev");
    expect(records.map((record) => [record.file.content, record.verdict.completed])).toEqual([[REVERSE, true]]);
    const stored = (await workbench.handInRequests(journey, "rev")).filter((entry) => entry.status === 200);
    expect(stored).toHaveLength(1);
    const drafts = (await journey.service.control.state()).drafts.filter((draft) => draft.assignmentId === "rev");
    expect(drafts.map((draft) => draft.file.content)).toEqual([LATER]);
    expect(await savedInCache()).toEqual([LATER]);
  });
});
