// A hand-in on a computer whose disk is full: the profile (where the offline cache lives) is a small
// disk of its own, filled to the last block. The task panel says the hand-in could not be made and why,
// the student's text stays in the editor, and once there is room again Submit hands it in exactly once.
import { existsSync, mkdtempSync, readdirSync, rmdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startJourney, type Journey } from "../support/journey";
import { fillDisk, mountSmallDisk, unmountSmallDisk } from "../support/smallDisk";
import { ANA, patientSeed, REVERSE } from "../support/weekSeed";
import * as workbench from "../support/workbench";

const FULL_NOTE = "Could not hand it in. database or disk is full";
const MARKED_NOTE = "Handed in and marked. This assignment is complete.";

const profile = mkdtempSync(join(tmpdir(), "tavelorn-full-profile-"));
const filler = join(profile, "filler");
let mounted = false;
/** Why the test cannot run here, or null. */
let cannotRun: string | null = null;
let journey: Journey | undefined;
let page: Page;

beforeAll(async () => {
  cannotRun = mountSmallDisk(profile, "8m");
  if (cannotRun !== null) return;
  mounted = true;
  journey = await startJourney({ seed: patientSeed(), env: { XDG_CONFIG_HOME: profile } });
  page = journey.page;
  await journey.signIn(ANA);
  await workbench.showAssignments(page, "Reverse");
}, 180_000);

afterAll(async () => {
  await journey?.close();
  if (mounted) unmountSmallDisk(profile);
  rmdirSync(profile);
});

/** The offline cache's write-ahead log, emptied into the database file so that the next write needs new blocks. */
async function emptyLog(started: Journey) {
  const database = readdirSync(profile, { recursive: true, encoding: "utf8" }).find((name) =>
    name.endsWith("tavelorn.db"),
  );
  expect(database, "the offline cache lives in the profile").toBeDefined();
  const log = join(profile, `${database!}-wal`);
  await expect
    .poll(async () => {
      await started.cache("PRAGMA wal_checkpoint(TRUNCATE)");
      return sizeOf(log);
    })
    .toBe(0);
}

/** A file's size; 0 when it is not there. */
const sizeOf = (path: string) => (existsSync(path) ? statSync(path).size : 0);

describe("a hand-in on a full disk", { timeout: 180_000 }, () => {
  it("says why it was not handed in, keeps the text, and goes out once when Submit is pressed with room again", async (context) => {
    if (cannotRun !== null) {
      console.warn(`skipped: ${cannotRun}`);
      context.skip(cannotRun);
    }
    const started = journey!;
    await workbench.openAssignment(page, "Reverse");
    await emptyLog(started);
    fillDisk(filler);

    await workbench.setContent(page, REVERSE);
    await workbench.statusBar(page).getByText("Not saved: database or disk is full").waitFor({ timeout: 30_000 });
    const submit = page.getByRole("button", { name: "Submit assignment" });
    await submit.click();
    await workbench.taskNote(page).getByText(FULL_NOTE, { exact: true }).waitFor({ timeout: 30_000 });
    await expect.poll(() => workbench.editorText(page)).toBe(REVERSE);
    await expect.poll(() => submit.isDisabled()).toBe(false);
    expect(await workbench.unsent(started)).not.toContain("submission");
    expect(await workbench.handInRequests(started, "rev")).toEqual([]);
    await workbench.screenshotBothThemes(started, "week-hand-in-disk-full");

    // Room again: the next press hands the same text in, once.
    rmSync(filler);
    await submit.click();
    await workbench.taskNote(page).getByText(MARKED_NOTE, { exact: true }).waitFor({ timeout: 60_000 });
    const records = await workbench.handedIn(started, "rev");
    expect(records.map((record) => [record.file.content, record.verdict.completed])).toEqual([[REVERSE, true]]);
    expect(await workbench.unsent(started)).toEqual([]);
    // Give a second sender (the queue poller) the time to have tried: still one request.
    await page.waitForTimeout(1000);
    expect(await workbench.handInRequests(started, "rev")).toHaveLength(1);
  });
});
