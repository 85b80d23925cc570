// The local folder explorer of the booted workbench, as a user drives it.
import type { Page } from "playwright-core";
import type { Journey } from "./journey";

/** A file or folder of the local folder's tree, by its relative path. */
export const treeItem = (page: Page, relative: string) =>
  page.locator(`[role="treeitem"][data-relative="${relative}"]`);

/** Opens `folder` through the explorer's "Open Folder…" button, answering the folder picker with it. */
export async function openLocalFolder(journey: Journey, folder: string) {
  journey.answerDialogs(folder);
  await journey.page.getByRole("button", { name: "Open Folder…" }).click();
  await journey.page.locator(".local-tree").waitFor();
}
