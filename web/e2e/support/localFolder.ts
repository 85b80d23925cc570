// The local folder explorer of the booted workbench, as a user drives it.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import type { Page } from "playwright-core";
import { editorShows, group } from "./editor";
import type { Journey } from "./journey";
import { chooseMenu } from "./menus";

/** A file or folder of the local folder's tree, by its relative path. */
export const treeItem = (page: Page, relative: string) =>
  page.locator(`[role="treeitem"][data-relative="${relative}"]`);

/** Opens `folder` through the explorer's "Open Folder…" button, answering the folder picker with it. */
export async function openLocalFolder(journey: Journey, folder: string) {
  journey.answerDialogs(folder);
  await journey.page.getByRole("button", { name: "Open Folder…" }).click();
  await journey.page.locator(".local-tree").waitFor();
}

/** A new temporary folder holding `entries` (relative path and text), kept in `made` for its removal. */
export function folderWith(made: string[], entries: Record<string, string>): string {
  const folder = mkdtempSync(join(tmpdir(), "tavelorn-folder-"));
  made.push(folder);
  for (const [name, text] of Object.entries(entries)) {
    mkdirSync(join(folder, name, ".."), { recursive: true });
    writeFileSync(join(folder, name), text);
  }
  return folder;
}

/** Opens `folder` through the File menu, answering the folder picker with it, and waits for its tree. */
export async function openFolderFromMenu(journey: Journey, folder: string) {
  journey.answerDialogs(folder);
  await chooseMenu(journey.page, "File", "Open Folder…");
  await journey.page.getByRole("tree", { name: basename(folder), exact: true }).waitFor();
}

/**
 * Opens a file of the open folder from the explorer and waits for its editor: the editor of that very file,
 * whose model's address ends in the folder's name and the file's relative path, not a tab of the same name
 * left from another folder.
 */
export async function openTreeFile(page: Page, relative: string) {
  const folderName = await page.locator(".local-tree").getAttribute("aria-label");
  await treeItem(page, relative).click();
  await editorShows(page, relative.split("/").pop()!);
  const address = [folderName ?? "", ...relative.split("/")].map(encodeURIComponent);
  await group(page)
    .locator(`.monaco-editor[data-uri$="${address[0]}%3A${address.slice(1).join("/")}"]`)
    .waitFor();
}

/**
 * Starts keeping every sentence the local explorer's message line shows, however briefly: in the workbench
 * the folder's re-list clears a listing's failure within a second, which can fall between two looks of a
 * locator.
 * Returns a reader of the sentences seen so far, in order.
 */
export async function recordExplorerMessages(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const seen: string[] = [];
    const isLine = (node: Node | null, parent: Node | null) =>
      node instanceof Element &&
      node.classList.contains("side-empty") &&
      parent instanceof Element &&
      parent.matches(".local-tree");
    // Lines are kept as they are added or changed, from the records: a line already gone again counts.
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === "characterData") {
          const line = record.target.parentElement;
          if (isLine(line, line?.parentElement ?? null)) seen.push(line!.textContent ?? "");
          continue;
        }
        record.addedNodes.forEach((node) => {
          if (isLine(node, record.target)) seen.push(node.textContent ?? "");
          else if (node instanceof Element)
            node.querySelectorAll(".local-tree > .side-empty").forEach((line) => seen.push(line.textContent ?? ""));
        });
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    (window as unknown as { explorerMessages: string[] }).explorerMessages = seen;
  });
  return () => page.evaluate(() => [...(window as unknown as { explorerMessages: string[] }).explorerMessages]);
}
