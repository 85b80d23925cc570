// A student's week with online workspaces, in the booted workbench of the real program against the fake
// teaching service: sign in, make a workspace with files and folders, rename, move and delete in it,
// keep typing while the connection is gone, and come back online to find the service holding the result.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startJourney, type Journey } from "../support/journey";
import {
  cachedWorkspace,
  chooseFromMenu,
  createInDialog,
  explorerTool,
  nodeRow,
  pendingSaves,
  serviceWorkspace,
  typeInlineName,
  workspaceTree,
} from "../support/workspaces";
import { editorText, retypeCode, tab } from "../support/editor";
import { primaryEditor, signInThroughPopover, statusBar } from "../support/workbench";

/** Waits for what the screen, the disk or the service shows, as long as a busy machine may need. */
const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 30_000 });

const LEA = "lea@example.com";
const LAB = "Loops lab";

let journey: Journey;
let page: Page;

beforeAll(async () => {
  journey = await startJourney({
    seed: { accounts: [{ email: LEA, password: "secret12", name: "Lea", role: "student" }] },
  });
  page = journey.page;
}, 120_000);
afterAll(() => journey?.close());

const service = () => serviceWorkspace(journey, LEA, LAB);
const servicePaths = async () => Object.keys((await service()) ?? {});

describe("a week with online workspaces", { timeout: 120_000 }, () => {
  it("signs in and finds the remote workspace empty, with a way to start", async () => {
    await signInThroughPopover(page, LEA, "secret12");
    // The pill shows the sentence for a while; its title keeps it until the next sync.
    await expect
      .poll(() => statusBar(page).locator(".sync-status > .item").getAttribute("title"), { timeout: 30_000 })
      .toMatch(/^Synced: 0 assignments, 0 workspaces\. /);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Workspaces", exact: true }).click();
    await page.locator(".remote-workspace-explorer").waitFor();
    await page
      .getByText("No workspaces are available yet. Connect to sync or use New Workspace above.")
      .waitFor({ timeout: 30_000 });
    await journey.screenshot("week-workspaces-empty");
  });

  it("creates a workspace, a file that opens with its starter text, and a folder", async () => {
    await explorerTool(page, "New Workspace").click();
    await createInDialog(page, "New workspace", { name: LAB });
    await workspaceTree(page, LAB).getByText("This workspace is empty.").waitFor();
    await poll(() => service()).toEqual({});

    await explorerTool(page, "New File").click();
    await createInDialog(page, "New file", { name: "count.py" });
    await tab(page, "count.py").waitFor();
    await primaryEditor(page).waitFor();
    await poll(() => service()).toEqual({ "count.py": expect.stringContaining("print") as unknown });

    await chooseFromMenu(page, LAB, null, "New Folder");
    await typeInlineName(page, "drafts");
    await nodeRow(page, LAB, "drafts").waitFor();
    await explorerTool(page, "New File").click();
    await createInDialog(page, "New file", { name: "Main.java", language: "Java" });
    await tab(page, "Main.java").waitFor();
    await poll(servicePaths).toEqual(["count.py", "drafts/", "Main.java"]);
    await poll(() => cachedWorkspace(journey, LAB)).toEqual(await service());
    await journey.screenshot("week-workspaces-created");
  });

  it("renames, moves and deletes, and the service agrees after each step", async () => {
    await chooseFromMenu(page, LAB, "count.py", "Rename");
    await typeInlineName(page, "countdown.py");
    await nodeRow(page, LAB, "countdown.py").waitFor();
    // The open tab follows the new name.
    await tab(page, "countdown.py").waitFor();
    await poll(servicePaths).toEqual(["countdown.py", "drafts/", "Main.java"]);

    await chooseFromMenu(page, LAB, "countdown.py", "Move to…");
    const move = page.getByRole("dialog", { name: "Move countdown.py" });
    await move.getByLabel("Destination").selectOption({ label: "drafts" });
    await move.getByRole("button", { name: "Move", exact: true }).click();
    await move.waitFor({ state: "detached" });
    await poll(servicePaths).toEqual(["drafts/", "drafts/countdown.py", "Main.java"]);
    await tab(page, "countdown.py").waitFor();

    journey.answerDialogs(true);
    await chooseFromMenu(page, LAB, "Main.java", "Delete");
    await journey.waitForDialog('Delete "Main.java"? This cannot be undone.');
    await poll(servicePaths).toEqual(["drafts/", "drafts/countdown.py"]);
    await poll(() => nodeRow(page, LAB, "Main.java").count()).toBe(0);
    await poll(() => tab(page, "Main.java").count()).toBe(0);
    await poll(() => cachedWorkspace(journey, LAB)).toEqual(await service());
    await journey.screenshot("week-workspaces-moved");
  });

  it("keeps typing offline, and syncs the edit once back online", async () => {
    await nodeRow(page, LAB, "countdown.py").locator(".tree-row-main").click();
    await tab(page, "countdown.py").waitFor();
    await journey.goOffline();
    const offlineText = "n = 3\nwhile n > 0:\n    print(n)\n    n -= 1";
    await retypeCode(page, offlineText);
    await poll(() => pendingSaves(journey)).toEqual([{ content: offlineText }]);
    expect((await service())?.["drafts/countdown.py"]).not.toBe(offlineText);
    await journey.screenshot("week-workspaces-offline");

    await journey.goOnline();
    await poll(() => service()).toEqual({
      "drafts/": null,
      "drafts/countdown.py": offlineText,
    });
    await poll(() => pendingSaves(journey)).toEqual([]);
    expect(await editorText(page)).toBe(offlineText);
    await expect.poll(() => statusBar(page).innerText()).not.toMatch(/waiting/);
    await journey.screenshot("week-workspaces-synced");
  });
});
