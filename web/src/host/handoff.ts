// Handing entries and addresses to the desktop: the file manager, the default program, the browser.
import { invoke } from "./runtime";

/** Shows the entry (or, for null, the folder itself) in the file manager. */
export async function revealLocalEntry(root: string, relative: string | null): Promise<void> {
  await invoke<null>("reveal_local_entry", { request: { root, relative } });
}

export async function openLocalFileExternally(root: string, relative: string): Promise<void> {
  await invoke<null>("open_local_file_external", { root, relative });
}

/** Opens an address of Tavelorn's own in the user's browser; others are refused. */
export async function openWebUrl(url: string): Promise<void> {
  await invoke<null>("open_web_url", { url });
}
