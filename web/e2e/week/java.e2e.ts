// A student's Java lesson in their own folder: a new Java file from the File menu, a line of their own
// with a mistake that the compiler reports in the terminal and the editor in the Problems list, the
// mistake mended in the editor, and the program's output.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows, focusEditor } from "../support/editor";
import { startJourney, type Journey } from "../support/journey";
import { openLocalFolder, treeItem } from "../support/localFolder";
import { chooseMenu } from "../support/menus";
import { screenText } from "../support/terminal";

const LINE = 'System.out.println("Sum: " + (2 + 3))';
const program = (line: string) =>
  ["public class Main {", "    public static void main(String[] args) {", `        ${line}`, "    }", "}", ""].join(
    "\n",
  );

let journey: Journey;
let page: Page;
let folder: string;

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "tavelorn-week-java-"));
  journey = await startJourney();
  page = journey.page;
  await openLocalFolder(journey, folder);
}, 120_000);

afterAll(async () => {
  await journey?.close();
  rmSync(folder, { recursive: true, force: true });
});

const onDisk = () => readFileSync(join(folder, "Main.java"), "utf8");
const terminal = () => screenText(page, "Local workspace terminal");
const problemsTab = () => page.locator(".bottom-tab", { hasText: "Problems" });
const theme = () => page.evaluate(() => document.documentElement.dataset.theme ?? "");

/** Puts the cursor at the end of the main method's one line, as the student clicks there. */
async function toEndOfPrintLine() {
  await focusEditor(page);
  await page.keyboard.press("Control+Home");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("End");
}

describe("a Java program with a compile error, mended", { timeout: 120_000 }, () => {
  it("makes Main.java from the File menu, a program that prints Hello", async () => {
    await chooseMenu(page, "File", "New Java File");
    await treeItem(page, "Main.java").waitFor();
    await editorShows(page, "Main.java");
    await expect.poll(onDisk).toBe(program('System.out.println("Hello");'));
  });

  it("shows the missing semicolon in the Problems list and the compiler's error in the terminal", async () => {
    await toEndOfPrintLine();
    await page.keyboard.press("Shift+Home");
    await page.keyboard.type(LINE);
    await expect.poll(onDisk).toBe(program(LINE));

    await problemsTab().locator(".badge.has-errors").waitFor({ timeout: 10_000 });
    await problemsTab().click();
    const rows = page.locator(".problem-row");
    await expect.poll(() => rows.count()).toBe(1);
    // On the line that lacks it, just after its last token, where javac reports it below.
    await expect.poll(() => rows.first().locator(".where").textContent()).toBe("Ln 3, Col 46");
    await expect.poll(() => rows.first().textContent()).toContain("Expected ';'");

    await page.getByRole("button", { name: "Run", exact: true }).click();
    await expect.poll(terminal, { timeout: 60_000 }).toContain("error: ';' expected");
    expect(await terminal()).not.toContain("Sum: 5");
    // The shell's prompt is back below the compiler's report before the picture is taken.
    await expect.poll(terminal).toMatch(/1 error\s*\n[^\n]*[$#]/);
    // The problem stays listed beside the terminal's report.
    await expect.poll(() => problemsTab().locator(".badge.has-errors").count()).toBe(1);
    const shown = await theme();
    await journey.screenshot(`week-java-compile-error-${shown}`);
    await chooseMenu(page, "View", "Toggle Theme");
    // The colours change with a short transition, which the picture waits out.
    await expect.poll(theme).not.toBe(shown);
    await journey.screenshot(`week-java-compile-error-${await theme()}`);
    await chooseMenu(page, "View", "Toggle Theme");
  });

  it("mends the line in the editor, and the run prints the program's output", async () => {
    await toEndOfPrintLine();
    await page.keyboard.type(";");
    await expect.poll(onDisk).toBe(program(`${LINE};`));
    await problemsTab().locator(".badge.all-clear").waitFor({ timeout: 10_000 });
    await expect.poll(() => page.locator(".problem-row").count()).toBe(0);

    await page.getByRole("button", { name: "Run", exact: true }).click();
    await expect.poll(terminal, { timeout: 60_000 }).toContain("Sum: 5");
    await journey.screenshot(`week-java-mended-${await theme()}`);
  });
});
