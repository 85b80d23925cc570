// A student's week, online: signing in through the account popover brings the assignments; one is opened
// with its instructions and starter code, checked on this computer (it fails, is fixed, then passes) and
// handed in; the verdict and the points are shown, and the service received the hand-in once.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorText, retype } from "../support/editor";
import { startJourney, type Journey } from "../support/journey";
import { ANA, PASSWORD, patientSeed } from "../support/weekSeed";
import * as workbench from "../support/workbench";

let journey: Journey;
let page: Page;

beforeAll(async () => {
  journey = await startJourney({ seed: patientSeed() });
  page = journey.page;
}, 180_000);

afterAll(async () => {
  await journey?.close();
});

const testRow = () => page.locator(".test-row");

describe("an assignment handed in online", { timeout: 180_000 }, () => {
  it("signs in, checks, fixes, checks again and hands in once, with the verdict and points shown", async () => {
    // Signed out at first: the title bar offers the sign-in.
    await page.locator(".sign-in-button").waitFor();
    await expect.poll(() => workbench.statusBar(page).innerText()).not.toMatch(/Synced|waiting/);

    await workbench.signInThroughPopover(page, ANA, PASSWORD);
    const popover = workbench.accountPopover(page);
    await popover.getByRole("button", { name: "Sync now" }).waitFor({ timeout: 30_000 });
    await expect.poll(() => popover.locator(".identity").innerText()).toBe(`Ana\n${ANA}`);
    await journey.screenshot("week-online-signed-in");
    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "hidden" });

    // The assignments arrive with the sync that followed the sign-in.
    await workbench.showAssignments(page, "Reverse");
    await workbench.assignmentRow(page, "Twice").waitFor();
    await workbench
      .statusBar(page)
      .getByText(/Synced/)
      .waitFor({ timeout: 30_000 });
    expect(await journey.cache("SELECT id FROM assignment ORDER BY id")).toEqual([{ id: "rev" }, { id: "twice" }]);

    // Opened: its task with the teacher and points, and the starter code in the editor.
    await workbench.openAssignment(page, "Reverse");
    await expect.poll(() => page.locator(".task-head h2").innerText()).toBe("Reverse");
    const meta = () => page.locator(".task-meta").innerText();
    await expect.poll(meta).toContain("Not started");
    await expect.poll(meta).toContain("2 points");
    await expect.poll(meta).toContain("Tom");
    await expect.poll(() => editorText(page)).toBe("print(input())\n");
    await journey.screenshot("week-online-opened");

    // The starter code fails the check on this computer; nothing reaches the service.
    await journey.service.control.clearLog();
    await page.getByRole("button", { name: "Check 1 test" }).click();
    await page.locator(".test-row.is-failed").waitFor({ timeout: 30_000 });
    await expect.poll(() => testRow().locator(".test-status").innerText()).toBe("Wrong output");
    await expect.poll(() => testRow().locator(".test-points").innerText()).toBe("0/2");
    await workbench.screenshotBothThemes(journey, "week-online-check-failed");

    // Fixed by typing; the check passes.
    await retype(page, "print(input()[::-1])");
    await expect.poll(() => editorText(page)).toBe("print(input()[::-1])");
    await page.getByRole("button", { name: "Check 1 test" }).click();
    await page.locator(".test-row.is-passed").waitFor({ timeout: 30_000 });
    await expect.poll(() => testRow().locator(".test-points").innerText()).toBe("2/2");
    await expect.poll(() => page.locator(".side-card-tabs .badge").innerText()).toBe("1/1");
    expect(await workbench.handInRequests(journey, "rev")).toEqual([]);
    // The check saved the working file first.
    expect(await journey.cache("SELECT content FROM workspace_file WHERE assignment_id = 'rev'")).toEqual([
      { content: "print(input()[::-1])" },
    ]);

    // Handed in: the verdict and the points, and one hand-in at the service.
    await page.getByRole("button", { name: "Submit assignment" }).click();
    await workbench.taskNote(page).getByText("Handed in and marked. This assignment is complete.").waitFor({
      timeout: 30_000,
    });
    await page.getByRole("button", { name: "Task", exact: true }).click();
    const pill = page.locator(".task-meta .pill");
    await pill.getByText("Completed").waitFor();
    await expect.poll(() => pill.getAttribute("title")).toBe("Completed with 2 out of 2 points.");
    await workbench.assignmentRow(page, "Reverse").getByText("Completed").waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Submit assignment" }).isDisabled()).toBe(true);
    await workbench.screenshotBothThemes(journey, "week-online-handed-in");

    const records = await workbench.handedIn(journey, "rev");
    expect(records.map((record) => [record.file.content, record.verdict.completed])).toEqual([
      ["print(input()[::-1])", true],
    ]);
    expect(await workbench.handInRequests(journey, "rev")).toHaveLength(1);
    await expect.poll(() => workbench.unsent(journey)).toEqual([]);
    const progress = (await journey.service.control.state()).progress.find((p) => p.assignmentId === "rev");
    expect(progress).toMatchObject({ status: "passed", bestPoints: 2 });
  });
});
