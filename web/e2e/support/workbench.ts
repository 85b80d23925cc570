// Driving the booted workbench as a student does: the assignments list, the editor, the task panel's
// buttons, the status bar and the account popover; and reading what the offline queue and the fake
// service hold about hand-ins.
import type { Locator, Page } from "playwright-core";
import type { Journey } from "./journey";

export const statusBar = (page: Page) => page.locator(".window > .status-bar");
export const primaryEditor = (page: Page) => page.locator('[data-editor-group="primary"] .monaco-editor');
export const assignmentRow = (page: Page, name: string) => page.locator(".side-panel .tree-row", { hasText: name });
export const accountPopover = (page: Page) => page.getByRole("dialog", { name: "Account" });
/** The note under the task panel's buttons. */
export const taskNote = (page: Page) => page.locator(".task-actions .auth-note");

/** Shows the assignments list and waits until `name` is in it (the first sync may take long on a busy machine). */
export async function showAssignments(page: Page, name: string) {
  if (!(await assignmentRow(page, name).isVisible())) {
    // The activity bar's item: the list's own section head is named "Assignments" too once it shows.
    await page.locator(".activity-bar").getByRole("button", { name: "Assignments", exact: true }).click();
  }
  await assignmentRow(page, name).waitFor({ timeout: 60_000 });
}

/** Opens an assignment from the list and waits for its task panel and editor. */
export async function openAssignment(page: Page, name: string) {
  await assignmentRow(page, name).click();
  await page.locator(".side-panel .tree-row.is-active", { hasText: name }).waitFor();
  await page.getByRole("button", { name: "Submit assignment" }).waitFor();
  await primaryEditor(page).waitFor();
}

/** Replaces the open file's text in the editor, as one typed insertion. */
export async function setContent(page: Page, content: string) {
  await primaryEditor(page).click({ position: { x: 120, y: 24 } });
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(content);
}

/** The text the primary editor shows, line by line from its rendered lines (short files only). */
export async function editorText(page: Page): Promise<string> {
  const lines = await primaryEditor(page).locator(".view-lines .view-line").allInnerTexts();
  return lines.map((line) => line.replace(/\u00a0/g, " ")).join("\n");
}

/**
 * Makes `shown` visible by pressing `opener`, whose press toggles it, whatever state the page is in:
 * when the page opened it on its own just as it was pressed, the press closed it and the next press
 * opens it again. Each press is given the page's usual time to draw before pressing again.
 */
export async function showThrough(shown: Locator, opener: Locator) {
  for (let press = 0; press < 3; press += 1) {
    if (await shown.isVisible()) return;
    await opener.click();
    if (
      await shown.waitFor({ timeout: 10_000 }).then(
        () => true,
        () => false,
      )
    )
      return;
  }
  await shown.waitFor();
}

/** Signs in through the title bar's account popover, as a student types it. */
export async function signInThroughPopover(page: Page, email: string, password: string) {
  const popover = accountPopover(page);
  await showThrough(popover, page.locator(".sign-in-button"));
  await popover.getByRole("tab", { name: "Sign in" }).click();
  await popover.getByLabel("Email").fill(email);
  await popover.getByLabel("Password").fill(password);
  await popover.getByRole("button", { name: "Sign in", exact: true }).click();
}

/** The kinds of the queue's unsent rows, oldest first. */
export const unsent = async (journey: Journey) =>
  (
    await journey.cache<{ kind: string }>(
      "SELECT kind FROM outbound_submission WHERE sent_at IS NULL ORDER BY created_at",
    )
  ).map((row) => row.kind);

/** The hand-ins of one assignment the service stored, oldest first. */
export const handedIn = async (journey: Journey, assignmentId: string) =>
  (await journey.service.control.submissions()).filter((record) => record.assignmentId === assignmentId);

/** The requests that reached the service's hand-in address of one assignment. */
export const handInRequests = async (journey: Journey, assignmentId: string) =>
  (await journey.service.control.log()).filter(
    (entry) => entry.method === "POST" && entry.path === `/api/assignments/${assignmentId}/submissions`,
  );

/** Saves a screenshot in the theme shown and one in the other, switched through the title bar's button. */
export async function screenshotBothThemes(journey: Journey, name: string) {
  const { page } = journey;
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme ?? "dark");
  const first = await theme();
  await journey.screenshot(`${name}-${first}`);
  await page.getByRole("button", { name: "Switch theme" }).click();
  await page.waitForFunction((was) => document.documentElement.dataset.theme !== was, first);
  await journey.screenshot(`${name}-${await theme()}`);
  await page.getByRole("button", { name: "Switch theme" }).click();
  await page.waitForFunction((was) => document.documentElement.dataset.theme === was, first);
}
