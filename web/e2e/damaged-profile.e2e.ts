// The real program started over a damaged profile: a damaged offline cache, or a profile folder that is a
// file, is kept aside unchanged under a dated name, the workbench opens over a new one and says on screen
// what happened, why, where the old file is and that what waited in it cannot be sent; what cannot be set
// right shows its reason on the failure screen. A whole cache is never touched.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { httpTransport } from "../src/host/runtime";
import { launchBrowser } from "./support/browser";
import { screenshotFolder } from "./support/journey";
import { startProgram, type RunningServer } from "./support/server";

const CACHE = "sqlite:tavelorn.db";
const PAGE = 4096;
const TITLE = "Tavelorn started with a new offline cache";
const DATED = /\.damaged-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d$/;

let browser: Browser;
/** A cache in use: settings and two hand-ins waiting, all written into the file itself. */
let inUse: Buffer;
/** The page of the waiting hand-ins' table in it. */
let queuePage: number;

const profileOf = (home: string) => join(home, "config", "io.tavelorn.desktop");

async function bridgeCall(program: RunningServer, name: string, args: Record<string, unknown>) {
  return httpTransport({ base: program.origin, token: program.token }).invoke(name, args);
}

const select = (program: RunningServer, query: string) =>
  bridgeCall(program, "plugin:sql|select", { db: CACHE, query, values: [] }) as Promise<Record<string, unknown>[]>;

beforeAll(async () => {
  browser = await launchBrowser();
  const home = mkdtempSync(join(tmpdir(), "tavelorn-e2e-seed-"));
  const program = await startProgram({ home });
  try {
    await bridgeCall(program, "plugin:sql|load", { db: CACHE });
    const execute = (query: string, values: unknown[] = []) =>
      bridgeCall(program, "plugin:sql|execute", { db: CACHE, query, values });
    await execute("INSERT INTO app_setting (key, value) VALUES ('local_folder', '/home/s/lab')");
    for (const id of ["q1", "q2"]) {
      await execute(
        "INSERT INTO outbound_submission (id, kind, assignment_id, idempotency_key, file_name, file_content, " +
          "file_language, created_at, attempts, next_attempt_at, gave_up) VALUES ($1, 'submission', 'a1', $1, " +
          "'main.py', $2, 'python', '2026-12-18T10:00:00.000Z', 0, '2026-12-18T10:00:00.000Z', 0)",
        [id, "p".repeat(6000)],
      );
    }
    await select(program, "PRAGMA wal_checkpoint(TRUNCATE)");
    const [root] = await select(program, "SELECT rootpage FROM sqlite_master WHERE name = 'outbound_submission'");
    queuePage = Number(root!.rootpage);
    inUse = readFileSync(join(profileOf(home), "tavelorn.db"));
  } finally {
    await program.stop();
    rmSync(home, { recursive: true, force: true });
  }
}, 120_000);

afterAll(async () => {
  await browser?.close();
});

function garbage(length: number): Buffer {
  let text = "";
  for (let i = 0; text.length < length; i += 1) text += `garbage ${i * 7919} `;
  return Buffer.from(text.slice(0, length));
}

/** A home whose profile folder holds `cache` as the offline cache's file. */
function homeWith(cache: Buffer): string {
  const home = mkdtempSync(join(tmpdir(), "tavelorn-e2e-damaged-"));
  mkdirSync(profileOf(home), { recursive: true, mode: 0o700 });
  writeFileSync(join(profileOf(home), "tavelorn.db"), cache);
  return home;
}

/** The program over the home, and the page opened on it. */
async function openOver(home: string): Promise<{ program: RunningServer; page: Page }> {
  const program = await startProgram({ home });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(program.url);
  return { program, page };
}

async function close(program: RunningServer, page: Page, home: string) {
  await page.context().close();
  await program.stop();
  rmSync(home, { recursive: true, force: true });
}

interface DamageCase {
  name: string;
  /** Makes the damaged home; answers the damaged entry's path and, for a file, its bytes. */
  make: () => { home: string; damaged: string; bytes: Buffer | null };
  reason: string;
  /** The sentence of the notice that says what could not be used. */
  said: (damaged: string) => string;
}

const databaseCase = (name: string, damage: (file: Buffer) => Buffer, reason: string): DamageCase => ({
  name,
  make: () => {
    const bytes = damage(Buffer.from(inUse));
    const home = homeWith(bytes);
    return { home, damaged: join(profileOf(home), "tavelorn.db"), bytes };
  },
  reason,
  said: () => `The offline cache could not be read: ${reason}`,
});

const cases: DamageCase[] = [
  databaseCase("truncated to half", (file) => file.subarray(0, file.length / 2), "database disk image is malformed"),
  databaseCase("filled with garbage", (file) => garbage(file.length), "file is not a database"),
  databaseCase(
    "garbage after its header",
    (file) => Buffer.concat([file.subarray(0, 100), garbage(file.length - 100)]),
    "database disk image is malformed",
  ),
  databaseCase(
    "the page of its waiting hand-ins zeroed",
    (file) => {
      file.fill(0, (queuePage - 1) * PAGE, queuePage * PAGE);
      return file;
    },
    "database disk image is malformed",
  ),
  {
    name: "a folder in the offline cache's place",
    make: () => {
      const home = mkdtempSync(join(tmpdir(), "tavelorn-e2e-damaged-"));
      const damaged = join(profileOf(home), "tavelorn.db");
      mkdirSync(damaged, { recursive: true });
      writeFileSync(join(damaged, "inside.txt"), "kept");
      return { home, damaged, bytes: null };
    },
    reason: "it is a folder, not a file",
    said: () => "The offline cache could not be read: it is a folder, not a file",
  },
  {
    name: "a file in the profile folder's place",
    make: () => {
      const home = mkdtempSync(join(tmpdir(), "tavelorn-e2e-damaged-"));
      mkdirSync(join(home, "config"));
      const damaged = profileOf(home);
      const bytes = Buffer.from("not a folder\n");
      writeFileSync(damaged, bytes);
      return { home, damaged, bytes };
    },
    reason: "it is a file, not a folder",
    said: (damaged) => `The profile folder ${damaged} could not be used: it is a file, not a folder`,
  },
];

describe("a damaged profile at start", { timeout: 120_000 }, () => {
  it.each(cases)("$name: kept aside, told on screen, the workbench usable", async ({ make, reason, said }) => {
    const { home, damaged, bytes } = make();
    const { program, page } = await openOver(home);
    try {
      const notice = page.getByRole("dialog", { name: TITLE });
      await notice.waitFor({ timeout: 30_000 });
      // Kept aside under the dated name beside it, unchanged.
      const folder = join(damaged, "..");
      const kept = readdirSync(folder).filter((name) => DATED.test(name));
      expect(kept).toHaveLength(1);
      const keptAs = join(folder, kept[0]!);
      expect(kept[0]!.startsWith(`${damaged.split("/").pop()!}.damaged-`)).toBe(true);
      if (bytes) expect(readFileSync(keptAs).equals(bytes)).toBe(true);
      else expect(readFileSync(join(keptAs, "inside.txt"), "utf8")).toBe("kept");
      // On screen: what happened and why, where the old file is, what is lost.
      const text = (await notice.textContent()) ?? "";
      expect(text).toContain(said(damaged));
      expect(text).toContain(reason);
      expect(text).toContain(keptAs);
      if (damaged.endsWith("tavelorn.db")) {
        expect(text).toContain("Hand-ins and workspace saves that were waiting in it cannot be sent.");
      }
      await page.screenshot({ path: join(screenshotFolder(), `damaged-profile-${reason.replace(/\W+/g, "-")}.png`) });

      // The new cache is in use and the workbench answers once the notice is closed.
      expect(statSync(join(profileOf(home), "tavelorn.db")).isFile()).toBe(true);
      expect(await select(program, "SELECT count(*) AS n FROM _schema_migrations WHERE success")).toEqual([{ n: 7 }]);
      await notice.getByRole("button", { name: "OK" }).click();
      await notice.waitFor({ state: "detached" });
      const theme = await page.evaluate(() => document.documentElement.dataset.theme);
      await page.getByRole("button", { name: "Switch theme" }).click();
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).not.toBe(theme);
    } finally {
      await close(program, page, home);
    }
  });

  it("shows the reason of what cannot be set right on the failure screen", async () => {
    // The folder above the profile folder is a file: nothing of the program's own to keep aside.
    const home = mkdtempSync(join(tmpdir(), "tavelorn-e2e-damaged-"));
    writeFileSync(join(home, "config"), "not a folder\n");
    const { program, page } = await openOver(home);
    try {
      await page.locator(".boot-failure").waitFor({ timeout: 30_000 });
      await expect.poll(() => page.locator(".boot-failure h1").textContent()).toBe("Tavelorn could not start");
      await expect
        .poll(() => page.locator(".boot-failure .notice.error").textContent())
        .toBe(`cannot create ${profileOf(home)}: Not a directory (os error 20)`);
      expect(readFileSync(join(home, "config"), "utf8")).toBe("not a folder\n");
    } finally {
      await close(program, page, home);
    }
  });

  it("leaves a whole cache with its waiting hand-ins where it is, and says nothing", async () => {
    const home = homeWith(inUse);
    const { program, page } = await openOver(home);
    try {
      await page.locator(".window > .status-bar").waitFor({ timeout: 30_000 });
      // The notice would come with the workbench's first screen.
      await expect.poll(() => page.getByRole("dialog", { name: TITLE }).count()).toBe(0);
      expect(
        await select(program, "SELECT id, length(file_content) AS n FROM outbound_submission ORDER BY id"),
      ).toEqual([
        { id: "q1", n: 6000 },
        { id: "q2", n: 6000 },
      ]);
      expect(readdirSync(profileOf(home)).filter((name) => name.includes(".damaged-"))).toEqual([]);
    } finally {
      await close(program, page, home);
    }
  });
});
