// A student's first start: no account and no connection. They open a folder of their own, write a small
// Python program in a new file, run it and read its output in the terminal; then the program starts
// again over the same profile, and the folder and the chosen theme are where they left them.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows, editorText, retypeCode, tabNames } from "../support/editor";
import { startJourney, type Journey } from "../support/journey";
import { openLocalFolder, treeItem } from "../support/localFolder";
import { chooseMenu } from "../support/menus";
import { screenText } from "../support/terminal";

const PROGRAM = 'name = "Ada"\nfor n in range(1, 4):\n    print(f"{n}. Hello, {name}!")\nprint("Done")';

let journey: Journey;
let page: Page;
let folder: string;

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "tavelorn-week-first-"));
  journey = await startJourney();
  page = journey.page;
  // No account and no network from the first boot on.
  await journey.goOffline();
  await journey.reload();
}, 120_000);

afterAll(async () => {
  await journey?.close();
  rmSync(folder, { recursive: true, force: true });
});

const theme = () => page.evaluate(() => document.documentElement.dataset.theme ?? "");
const terminal = () => screenText(page, "Local workspace terminal");

describe("a first program, offline and without an account", { timeout: 120_000 }, () => {
  it("opens a folder of the student's own, and the folder is empty", async () => {
    await expect.poll(() => page.locator(".sign-in-button").isVisible()).toBe(true);
    await openLocalFolder(journey, folder);
    expect(journey.dialogs.map((dialog) => dialog.type)).toEqual(["prompt"]);
    await page.getByRole("button", { name: "New File", exact: true }).waitFor();
    await journey.screenshot(`week-first-folder-${await theme()}`);
  });

  it("writes a Python program in a new file, and the file on disk holds exactly what was typed", async () => {
    await page.getByRole("button", { name: "New File", exact: true }).click();
    const name = page.locator(".tree-rename");
    await name.fill("hello.py");
    await name.press("Enter");
    await treeItem(page, "hello.py").waitFor();
    await editorShows(page, "hello.py");
    // A new Python file starts as a working program.
    await expect.poll(() => readFileSync(join(folder, "hello.py"), "utf8")).toContain("print(");

    await retypeCode(page, PROGRAM);
    // The editor's text beside the file's, so that a failure shows whether the keys or the save went astray.
    await expect
      .poll(async () => ({ editor: await editorText(page), disk: readFileSync(join(folder, "hello.py"), "utf8") }))
      .toEqual({ editor: PROGRAM, disk: PROGRAM });
    await page.locator(".status-bar").getByText("Saved", { exact: true }).waitFor();
    expect(readdirSync(folder)).toEqual(["hello.py"]);
  });

  it("runs it and shows the program's output in the terminal", async () => {
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await expect.poll(terminal, { timeout: 30_000 }).toContain("Done");
    const shown = await terminal();
    expect(shown).toContain("1. Hello, Ada!");
    expect(shown).toContain("3. Hello, Ada!");
    await journey.screenshot(`week-first-run-${await theme()}`);
  });

  it("chooses the other theme, and after a restart the folder and the chosen theme are back", async () => {
    // The first start follows the system's preference; the student picks the other one.
    const first = await theme();
    const chosen = first === "dark" ? "light" : "dark";
    await chooseMenu(page, "View", "Toggle Theme");
    await expect.poll(theme).toBe(chosen);
    // The colours change with a short transition, which the picture waits out.
    await journey.screenshot(`week-first-run-${chosen}`);

    await journey.restartProgram();
    await expect.poll(theme).toBe(chosen);
    await treeItem(page, "hello.py").waitFor();
    // The folder comes back, its files are not reopened: the student opens the file again.
    expect(await tabNames(page)).toEqual([]);
    await treeItem(page, "hello.py").click();
    await editorShows(page, "hello.py");
    await expect.poll(() => editorText(page)).toBe(PROGRAM);
    await journey.screenshot(`week-first-restarted-${chosen}`);

    // A reload of the page keeps all of it too, and the bytes on disk never changed.
    await journey.reload();
    await expect.poll(theme).toBe(chosen);
    await treeItem(page, "hello.py").waitFor();
    expect(readFileSync(join(folder, "hello.py"), "utf8")).toBe(PROGRAM);
    expect(await journey.cache("SELECT value FROM app_setting WHERE key = 'local_folder'")).toEqual([
      { value: folder },
    ]);
  });
});
