// A student makes the editor their own: the theme, a larger font and no line numbers, seen in the editor
// at once and still there after a reload; then everything back to the defaults. And the built-in help:
// a search of the documentation, the About dialog with the version, the list of keyboard shortcuts.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { httpTransport } from "../../src/host/runtime";
import { editorShows, group } from "../support/editor";
import { startJourney, type Journey } from "../support/journey";
import { openLocalFolder, treeItem } from "../support/localFolder";
import { chooseMenu } from "../support/menus";

let journey: Journey;
let page: Page;
let folder: string;

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "tavelorn-week-settings-"));
  writeFileSync(join(folder, "hello.py"), 'print("Hello")\n');
  journey = await startJourney();
  page = journey.page;
  await openLocalFolder(journey, folder);
  await treeItem(page, "hello.py").click();
  await editorShows(page, "hello.py");
}, 120_000);

afterAll(async () => {
  await journey?.close();
  rmSync(folder, { recursive: true, force: true });
});

const theme = () => page.evaluate(() => document.documentElement.dataset.theme ?? "");
const settingsScreen = () => page.locator(".settings-screen");
const fontSizeField = () => settingsScreen().getByRole("spinbutton", { name: "Font size" });
const lineNumbersSwitch = () => settingsScreen().getByRole("switch", { name: "Line numbers" });
/** The size the editor draws its code in, and whether it shows line numbers. */
const editorLooks = () =>
  group(page)
    .locator(".monaco-editor")
    .evaluate((editor) => ({
      fontSize: getComputedStyle(editor.querySelector(".view-lines")!).fontSize,
      lineNumbers: editor.querySelectorAll(".line-numbers").length > 0,
    }));

async function openSettings() {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await settingsScreen().waitFor();
}

async function closeSettings() {
  await page.getByRole("button", { name: "Close settings" }).click();
  await group(page).locator(".monaco-editor").waitFor();
}

describe("settings of the student's own, kept and then reset", { timeout: 120_000 }, () => {
  let chosen: "dark" | "light";

  it("changes the theme, the font size and the line numbers, and the editor shows them at once", async () => {
    await expect.poll(editorLooks).toEqual({ fontSize: "13.5px", lineNumbers: true });
    chosen = (await theme()) === "dark" ? "light" : "dark";
    await openSettings();
    await settingsScreen()
      .getByRole("group", { name: "Theme" })
      .getByRole("button", { name: chosen === "dark" ? "Dark" : "Light" })
      .click();
    await expect.poll(theme).toBe(chosen);

    await fontSizeField().fill("18");
    await fontSizeField().press("Tab");
    await lineNumbersSwitch().click();
    await expect.poll(() => lineNumbersSwitch().getAttribute("aria-checked")).toBe("false");
    await page.waitForTimeout(500);
    await journey.screenshot(`week-settings-changed-${chosen}`);

    await closeSettings();
    await expect.poll(editorLooks).toEqual({ fontSize: "18px", lineNumbers: false });
  });

  it("keeps them across a reload", async () => {
    await journey.reload();
    await expect.poll(theme).toBe(chosen);
    await treeItem(page, "hello.py").click();
    await editorShows(page, "hello.py");
    await expect.poll(editorLooks).toEqual({ fontSize: "18px", lineNumbers: false });
    await openSettings();
    await expect.poll(() => fontSizeField().inputValue()).toBe("18");
    await expect.poll(() => lineNumbersSwitch().getAttribute("aria-checked")).toBe("false");
  });

  it("puts the editor settings back to their defaults once the student says yes, and keeps the theme", async () => {
    const reset = settingsScreen().getByRole("button", { name: "Reset to defaults" });
    journey.answerDialogs(false);
    await reset.click();
    await journey.waitForDialog("Put all settings back to their original values?");
    await page.waitForTimeout(300);
    await expect.poll(() => fontSizeField().inputValue()).toBe("18");

    journey.answerDialogs(true);
    await reset.click();
    await expect.poll(() => fontSizeField().inputValue()).toBe("13.5");
    await expect.poll(() => lineNumbersSwitch().getAttribute("aria-checked")).toBe("true");
    await expect.poll(theme).toBe(chosen);
    await page.waitForTimeout(300);
    await journey.screenshot(`week-settings-reset-${chosen}`);
    await closeSettings();
    await expect.poll(editorLooks).toEqual({ fontSize: "13.5px", lineNumbers: true });
  });
});

describe("the built-in help", { timeout: 60_000 }, () => {
  it("finds a topic by searching the documentation", async () => {
    await chooseMenu(page, "Help", "Documentation");
    const docs = page.getByRole("dialog", { name: "Documentation" });
    // The search field fits its column, its border whole.
    const [search, contents] = await Promise.all([
      docs.locator(".docs-search").boundingBox(),
      docs.getByRole("navigation", { name: "Contents" }).boundingBox(),
    ]);
    expect(search!.x + search!.width).toBeLessThanOrEqual(contents!.x + contents!.width);
    await docs.getByRole("searchbox", { name: "Search the documentation" }).fill("hidden tests");
    const links = docs.locator(".docs-link");
    await expect.poll(() => links.allInnerTexts()).toEqual(["Working offline"]);
    await links.first().click();
    await docs.getByRole("heading", { level: 1, name: "Working offline" }).waitFor();
    await expect.poll(() => docs.locator(".docs-body").innerText()).toContain("One thing that needs a connection");

    await docs.getByRole("searchbox", { name: "Search the documentation" }).fill("no such topic at all");
    await docs.getByText("Nothing matches that.").waitFor();
    await journey.screenshot(`week-help-search-${await theme()}`);
    await docs.getByRole("button", { name: "Close" }).click();
    await docs.waitFor({ state: "detached" });
  });

  it("shows the program's version in About", async () => {
    const version = await httpTransport({ base: journey.program.origin, token: journey.program.token }).invoke(
      "plugin:app|version",
      {},
    );
    expect(version).toMatch(/^\d+\.\d+\.\d+/);
    await chooseMenu(page, "Help", "About Tavelorn");
    const about = page.getByRole("dialog", { name: "About Tavelorn" });
    await expect.poll(() => about.locator(".about-version").textContent()).toBe(`Version ${String(version)}`);
    await journey.screenshot(`week-help-about-${await theme()}`);
    await page.keyboard.press("Escape");
    await about.waitFor({ state: "detached" });
  });

  it("opens the list of keyboard shortcuts", async () => {
    await chooseMenu(page, "Help", "Keyboard Shortcuts");
    const list = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    await list.getByRole("heading", { name: "Running your code" }).waitFor();
    const running = await list
      .getByRole("region", { name: "Running your code" })
      .locator(".settings-row")
      .evaluateAll((rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));
    expect(running).toEqual([
      ["Run the open file", "Ctrl + Enter"],
      ["Run the open file", "F5"],
    ]);
    await journey.screenshot(`week-help-shortcuts-${await theme()}`);
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
  });
});
