// A hand-in on a computer whose disk is full: the profile (where the offline cache lives) is a small
// disk of its own, filled to the last block. The task panel says the hand-in could not be made and why,
// the student's text stays in the editor, and once there is room again Submit hands it in exactly once.
import { execFileSync } from "node:child_process";
import {
  closeSync,
  existsSync,
  mkdtempSync,
  openSync,
  readdirSync,
  rmdirSync,
  rmSync,
  statfsSync,
  statSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startJourney, type Journey } from "../support/journey";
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
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m,mode=0700", "tmpfs", profile], { stdio: "pipe" });
    mounted = true;
  } catch (error) {
    cannotRun = `a small disk for the profile cannot be mounted here (needs root): ${String(error).trim()}`;
    return;
  }
  journey = await startJourney({ seed: patientSeed(), env: { XDG_CONFIG_HOME: profile } });
  page = journey.page;
  await journey.signIn(ANA);
  await workbench.showAssignments(page, "Reverse");
}, 180_000);

afterAll(async () => {
  await journey?.close();
  if (mounted) unmount();
  rmdirSync(profile);
});

function unmount() {
  for (let attempt = 0; ; attempt += 1) {
    try {
      execFileSync("umount", [profile], { stdio: "pipe" });
      return;
    } catch (error) {
      // A process that has only just ended may still hold a file there for a moment.
      if (attempt === 20) {
        execFileSync("umount", ["-l", profile], { stdio: "pipe" });
        throw error;
      }
      execFileSync("sleep", ["0.25"]);
    }
  }
}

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

/** Writes zeros into the profile until its disk has not one block left. */
function fillDisk() {
  const fd = openSync(filler, "w");
  try {
    for (const size of [1 << 20, 4096, 512, 1]) {
      const chunk = Buffer.alloc(size);
      try {
        for (;;) writeSync(fd, chunk);
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code !== "ENOSPC") throw error;
      }
    }
  } finally {
    closeSync(fd);
  }
  expect(statfsSync(profile).bavail).toBe(0);
}

describe("a hand-in on a full disk", { timeout: 180_000 }, () => {
  it("says why it was not handed in, keeps the text, and goes out once when Submit is pressed with room again", async (context) => {
    if (cannotRun !== null) {
      console.warn(`skipped: ${cannotRun}`);
      context.skip(cannotRun);
    }
    const started = journey!;
    await workbench.openAssignment(page, "Reverse");
    await emptyLog(started);
    fillDisk();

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
