// Hard faults: the program is killed outright while the student types into a file of their folder and
// hand-ins wait offline, then started again over the same profile. What the page showed as saved is on
// disk, the file is whole, what it showed as queued is still queued, and every hand-in reaches the
// service exactly once when the connection returns.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows, editorText, focusEditor, typeLines } from "../support/editor";
import type { Journey } from "../support/journey";
import { openLocalFolder, treeItem } from "../support/localFolder";
import { REVERSE, signedInForFile } from "../support/weekSeed";
import * as workbench from "../support/workbench";

let journey: Journey;
let page: Page;
let folder: string;
signedInForFile("Twice", (started) => {
  journey = started;
  page = started.page;
});

beforeAll(() => {
  folder = mkdtempSync(join(tmpdir(), "tavelorn-week-faults-"));
  writeFileSync(join(folder, "notes.py"), "");
});

afterAll(() => {
  rmSync(folder, { recursive: true, force: true });
});

const OFFLINE_NOTE = "Saved on this computer. It goes out when you are back online.";
const onDisk = () => readFileSync(join(folder, "notes.py"), "utf8");
const savedPill = () => workbench.statusBar(page).getByText("Saved", { exact: true });

/**
 * Whether `text` is a state the editor held while `typed` was typed after `saved` had been shown as saved:
 * the editor saves whatever it holds when the pause after a key ends, so a busy computer may save between
 * any two keys. A save is written whole or not at all, so what is on disk is a prefix of the typing, at
 * least as long as what was shown as saved.
 */
function isStateHeldAtAKey(text: string, saved: string, typed: string) {
  return text.length >= saved.length && typed.startsWith(text);
}

/** Hands the open assignment in while offline and waits for the page to say it is kept. */
async function handInOffline(name: string, content: string, waiting: number) {
  await workbench.openAssignment(page, name);
  await workbench.setContent(page, content);
  await page.getByRole("button", { name: "Submit assignment" }).click();
  await workbench.taskNote(page).getByText(OFFLINE_NOTE).waitFor({ timeout: 30_000 });
  await page.locator(".task-actions .pill").getByText(`${waiting} waiting`).waitFor();
}

describe("the program killed at work", { timeout: 240_000 }, () => {
  it("keeps every save shown as saved and every hand-in shown as queued, and sends each hand-in once", async () => {
    // Two hand-ins wait offline.
    await journey.goOffline();
    await handInOffline("Reverse", REVERSE, 2);
    await handInOffline("Twice", "print(int(input()) * 2)\n", 4);
    await workbench.statusBar(page).getByText("Offline · 4 waiting").waitFor();
    const queued = await workbench.unsent(journey);
    expect(queued).toEqual(["workspace", "submission", "workspace", "submission"]);

    // A file of the student's own folder, typed into and saved.
    await page.getByRole("button", { name: "Explorer", exact: true }).click();
    await openLocalFolder(journey, folder);
    await treeItem(page, "notes.py").click();
    await editorShows(page, "notes.py");
    await focusEditor(page);
    const saved = "first = 1\nsecond = 2";
    await typeLines(page, saved);
    await expect.poll(onDisk, { timeout: 10_000 }).toBe(saved);
    await savedPill().waitFor();
    await journey.screenshot("week-faults-before-kill");

    // More typing, and the program is killed in the middle of it, its save perhaps under way.
    const more = "\nthird = 3\nfourth = 4";
    await typeLines(page, more);
    await journey.restartProgram("crash");

    // What the page showed as saved is on disk, and the file is one the editor held at a key: the keys of the
    // second burst may have been saved up to any of them, but never a file cut mid-write or less than saved.
    const after = onDisk();
    expect(isStateHeldAtAKey(after, saved, saved + more), JSON.stringify(after)).toBe(true);
    await workbench.statusBar(page).getByText("Offline · 4 waiting").waitFor({ timeout: 30_000 });
    expect(await workbench.unsent(journey)).toEqual(queued);
    expect(await workbench.handInRequests(journey, "rev")).toEqual([]);
    await journey.screenshot("week-faults-after-restart");

    // The folder is open again with the file as it is on disk.
    await treeItem(page, "notes.py").click();
    await editorShows(page, "notes.py");
    await expect.poll(() => editorText(page)).toBe(after);

    // Back online: each hand-in reaches the service once, and both are marked.
    await journey.goOnline();
    await expect.poll(() => workbench.unsent(journey), { timeout: 60_000 }).toEqual([]);
    await expect.poll(() => workbench.statusBar(page).innerText(), { timeout: 30_000 }).not.toMatch(/waiting/);
    await page.waitForTimeout(1000);
    const records = await journey.service.control.submissions();
    expect(records.map((record) => [record.assignmentId, record.file.content, record.verdict.completed])).toEqual([
      ["rev", REVERSE, true],
      ["twice", "print(int(input()) * 2)\n", true],
    ]);
    for (const id of ["rev", "twice"]) {
      expect(
        (await workbench.handInRequests(journey, id)).map((entry) => entry.status),
        id,
      ).toEqual([200]);
    }
    await workbench.showAssignments(page, "Reverse");
    await workbench.assignmentRow(page, "Reverse").getByText("Completed").waitFor({ timeout: 30_000 });
    await workbench.assignmentRow(page, "Twice").getByText("Completed").waitFor();
    expect(onDisk()).toBe(after);
    await journey.screenshot("week-faults-sent");
  });
});
