// The local explorer over a folder of 5,000 entries, in Chromium inside the real program's origin: only
// the rows in view are drawn, and the keys, renaming in place, dragging onto a folder and the menu work
// on rows that were out of view at first, with the real file commands on a real folder.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Dialog, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { buildFixture, serveFixture, type FixtureFiles } from "./support/fixturePage";
import { startProgram, type RunningServer } from "./support/server";

let program: RunningServer;
let browser: Browser;
let files: FixtureFiles;
let scratch: string;
/** 50 folders of 98 files each, then 50 files at the top: 5,000 entries. */
let root: string;

const folderName = (i: number) => `dir${String(i).padStart(2, "0")}`;
/** The name of file `f` of folder `d`: every file's name is its own. */
const fileName = (d: number, f: number) => `f${d}_${String(f).padStart(3, "0")}.py`;
const lastEntry = "top49.py";

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "tavelorn-explorers-large-"));
  [files, program, browser] = await Promise.all([
    buildFixture("explorers", { base: "/fixture/" }),
    startProgram(),
    launchBrowser(),
  ]);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

// Scrolling a wheel's step at a time down most of the 5,000 rows took a minute on a busy two-core machine.
describe("the local explorer over 5,000 entries", { timeout: 180_000 }, () => {
  let page: Page;
  const answers: boolean[] = [];

  const row = (relative: string) => page.locator(`.local-tree [data-relative="${relative}"]`);
  const input = () => page.locator(".tree-rename");
  const drawnRows = () => page.locator(".local-tree [role=treeitem]").count();
  const onDisk = (relative: string) => existsSync(join(root, relative));
  /** Scrolls the side panel until the row is drawn and the scrolling has settled, as a user scrolls with the wheel. */
  const scrollTo = async (relative: string) => {
    await page.locator(".local-tree").hover();
    for (let step = 0; step < 1000; step++) {
      if ((await row(relative).count()) > 0) {
        await page.waitForTimeout(300);
        if ((await row(relative).count()) > 0) break;
        await page.mouse.wheel(0, -300);
        continue;
      }
      await page.mouse.wheel(0, 600);
    }
    await row(relative).scrollIntoViewIfNeeded();
  };

  beforeEach(async () => {
    root = join(mkdtempSync(join(scratch, "case-")), "big");
    for (let d = 0; d < 50; d++) {
      mkdirSync(join(root, folderName(d)), { recursive: true });
      for (let f = 0; f < 98; f++) writeFileSync(join(root, folderName(d), fileName(d, f)), "");
    }
    for (let f = 0; f < 50; f++) writeFileSync(join(root, `top${String(f).padStart(2, "0")}.py`), "");
    page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    page.on("dialog", (dialog: Dialog) => void (answers.shift() ? dialog.accept() : dialog.dismiss()));
    page.on("pageerror", (error) => {
      throw error;
    });
    await serveFixture(page, program.origin, "/fixture/", files);
    await page.goto(`${program.origin}/fixture/index.html?root=${encodeURIComponent(root)}#token=${program.token}`);
    await row(`${folderName(0)}/${fileName(0, 0)}`).waitFor({ timeout: 30_000 });
  });
  afterEach(() => page.close());

  it("draws only the rows in view and walks to the last entry with the keys", async () => {
    // A screenful and a margin, not 5,000 rows.
    await expect.poll(drawnRows).toBeLessThan(120);
    await expect.poll(() => row(lastEntry).count()).toBe(0);

    // Down through a hundred rows: the selection and the focus move past the first screen.
    await row(folderName(0)).click();
    for (let i = 0; i < 100; i++) await page.keyboard.press("ArrowDown");
    const hundredth = `${folderName(1)}/${fileName(1, 0)}`;
    await expect.poll(() => row(hundredth).getAttribute("class")).toContain("is-selected");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-relative"))).toBe(hundredth);
    await expect.poll(drawnRows).toBeLessThan(120);

    // Folding each folder on the way, the keys reach the last entry; Enter opens it.
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowLeft");
    for (let d = 1; d < 50; d++) {
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowLeft");
    }
    for (let f = 0; f < 50; f++) await page.keyboard.press("ArrowDown");
    await expect.poll(() => row(lastEntry).getAttribute("class")).toContain("is-selected");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-relative"))).toBe(lastEntry);
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".bench-opened").textContent()).toBe(lastEntry);
  });

  it("renames in place a row that was out of view, with F2 and from its menu", async () => {
    const far = `${folderName(40)}/${fileName(40, 50)}`;
    await expect.poll(() => row(far).count()).toBe(0);
    await scrollTo(far);
    await row(far).click();
    await page.keyboard.press("F2");
    await expect.poll(() => input().inputValue()).toBe(fileName(40, 50));
    await input().fill("renamed.py");
    await input().press("Enter");
    await expect.poll(() => onDisk(`${folderName(40)}/renamed.py`), { timeout: 10_000 }).toBe(true);
    expect(onDisk(far)).toBe(false);
    await expect.poll(() => row(`${folderName(40)}/renamed.py`).getAttribute("class")).toContain("is-selected");

    // The menu of another far row: a new file inside that folder, named in place.
    const folder = folderName(44);
    await scrollTo(folder);
    await row(folder).click({ button: "right" });
    await page.getByRole("menuitem", { name: "New File" }).click();
    await expect.poll(() => input().inputValue()).toBe("untitled");
    await input().fill("made_here.py");
    await input().press("Enter");
    await expect.poll(() => onDisk(`${folder}/made_here.py`), { timeout: 10_000 }).toBe(true);
    await row(`${folder}/made_here.py`).waitFor();
  });

  it("moves a row that was out of view onto a folder by dragging it", async () => {
    const far = `${folderName(45)}/${fileName(45, 95)}`;
    await scrollTo(far);
    const from = (await row(far).boundingBox())!;
    await page.mouse.move(from.x + 20, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + from.height / 2 + 6);
    await expect.poll(() => page.evaluate(() => window.__explorers.drags.length)).toBe(1);
    await page.mouse.up();
    const target = (await row(folderName(46)).boundingBox())!;
    const position = { x: target.x + 30, y: target.y + target.height / 2 };
    await page.evaluate((at) => window.__explorers.emitDrag("over", { position: at }), position);
    await expect.poll(() => row(folderName(46)).getAttribute("class")).toContain("is-drop-target");
    await page.evaluate(({ at, path }) => window.__explorers.emitDrag("drop", { paths: [path], position: at }), {
      at: position,
      path: join(root, far),
    });
    await expect.poll(() => onDisk(`${folderName(46)}/${fileName(45, 95)}`), { timeout: 10_000 }).toBe(true);
    expect(onDisk(far)).toBe(false);
  });
});
