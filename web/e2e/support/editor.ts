// Driving the editor groups of the booted workbench as a user does: their tabs, the code editor's
// keyboard, and the text the editor shows.
import type { Page } from "playwright-core";

export const group = (page: Page, which: "primary" | "secondary" = "primary") =>
  page.locator(`[data-editor-group="${which}"]`);
export const tab = (page: Page, name: string) => page.locator(".tab-scroll .tab", { hasText: name }).first();
/** The names on the tabs of every group, in order. */
export const tabNames = (page: Page) => page.locator(".tab-scroll .tab .label").allInnerTexts();

/** Waits until the primary group's editor shows `name`. */
export async function editorShows(page: Page, name: string) {
  await group(page).locator(".tab.is-active .label", { hasText: name }).waitFor();
  await group(page).locator(".monaco-editor").waitFor();
}

/** The text the primary group's editor shows, line by line from its rendered lines. */
export const editorText = (page: Page) =>
  group(page)
    .locator(".monaco-editor .view-lines")
    .evaluate((lines) =>
      [...lines.querySelectorAll<HTMLElement>(".view-line")]
        .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
        .map((line) => (line.textContent ?? "").replace(/\u00a0/g, " "))
        .join("\n"),
    );

/** Gives the primary group's editor the keyboard, its cursor at the end of the text. */
export async function focusEditor(page: Page) {
  // A press on the editor's surface, not on its lines: a paused clock draws no new lines.
  await group(page)
    .locator(".monaco-editor")
    .click({ position: { x: 120, y: 24 } });
  await page.keyboard.press("Control+End");
}

/** Types lines into the focused editor as a user would, closing any suggestion list before each line break. */
export async function typeLines(page: Page, text: string) {
  const lines = text.split("\n");
  for (const [index, line] of lines.entries()) {
    await page.keyboard.type(line);
    if (index === lines.length - 1) break;
    await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
  }
}

/** Replaces the primary group's editor text by typing. */
export async function retype(page: Page, text: string) {
  await focusEditor(page);
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  await typeLines(page, text);
}

/**
 * Types a program into the focused editor line by line as a user would. The editor indents a new line by
 * itself (more after a ":" or "{"), so each new line's automatic indentation is selected first and typed
 * over with the line's own.
 */
export async function typeCode(page: Page, text: string) {
  const lines = text.split("\n");
  for (const [index, line] of lines.entries()) {
    if (index > 0) {
      await page.keyboard.press("Escape");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Shift+Home");
    }
    await page.keyboard.type(line);
  }
}

/** Replaces the primary group's editor text by typing a program with its indentation. */
export async function retypeCode(page: Page, text: string) {
  await focusEditor(page);
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  await typeCode(page, text);
}
