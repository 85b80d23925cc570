// The file commands over the open local folder (`root`); entries are named by "/" relative paths.
import type { LocalEntry } from "../base/nativeRecords";
import { invoke } from "./runtime";

interface ListedEntry {
  relative: string;
  name: string;
  kind: unknown;
  language: unknown;
}

/** A listing and its stamp; `entries` is null when the folder still lists as the stamp the caller holds. */
export interface StampedListing {
  stamp: string;
  entries: LocalEntry[] | null;
}

/**
 * The folder's entries (code files and folders), as the interface keeps them, with their stamp. Given the
 * stamp of the listing the caller holds (`known`), an unchanged folder answers without its entries.
 */
export async function listLocalEntries(root: string, known: string | null = null): Promise<StampedListing> {
  const listed = await invoke<{ stamp: string; entries?: ListedEntry[] }>("list_local_code_files_stamped", {
    root,
    known,
  });
  return {
    stamp: listed.stamp,
    entries:
      listed.entries?.map(({ relative, name, kind, language }) => ({
        relative,
        name,
        kind: kind === "folder" ? "folder" : "file",
        language: language === "java" || language === "python" ? language : null,
      })) ?? null,
  };
}

export const readLocalFile = (root: string, relative: string) => invoke<string>("read_local_file", { root, relative });

export async function writeLocalFile(root: string, relative: string, content: string): Promise<void> {
  await invoke<null>("write_local_file", { root, relative, content });
}

export async function createLocalFolder(root: string, relative: string): Promise<void> {
  await invoke<null>("create_local_dir", { root, relative });
}

/** Creates a file with its first content; an existing name is refused. */
export async function createLocalFile(root: string, relative: string, content: string): Promise<void> {
  await invoke<null>("create_local_file", { request: { root, relative, content } });
}

/** Deletes a file, or a folder with everything in it. */
export async function deleteLocalEntry(root: string, relative: string): Promise<void> {
  await invoke<null>("delete_local_entry", { request: { root, relative } });
}

export async function renameLocalEntry(root: string, fromRelative: string, toRelative: string): Promise<void> {
  await invoke<null>("rename_local_entry", { request: { root, fromRelative, toRelative } });
}

export async function copyLocalFile(root: string, fromRelative: string, toRelative: string): Promise<void> {
  await invoke<null>("copy_local_file", { request: { root, fromRelative, toRelative } });
}

/** Copies dropped files and folders (absolute paths) into a folder; answers how many entries it copied. */
export const importExternalEntries = (root: string, destinationRelative: string | null, sources: string[]) =>
  invoke<number>("import_external_entries", { request: { root, destinationRelative, sources } });
