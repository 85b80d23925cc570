// The file commands over the open local folder (`root`); entries are named by "/" relative paths.
import type { LocalEntry } from "../base/nativeRecords";
import { finish, runInSlices, ticker, type Steps } from "../base/steps";
import { invoke } from "./runtime";

/** The listing command's answer: the entries in columns (see listLocalEntries), left out when unchanged. */
interface ListingColumns {
  stamp: string;
  relative?: string[];
  kinds?: string;
  names?: Record<string, string>;
}

/** A listing and its stamp; `entries` is null when the folder still lists as the stamp the caller holds. */
export interface StampedListing {
  stamp: string;
  entries: LocalEntry[] | null;
}

/** Listings up to this size become entries at once; larger ones a slice at a time between the page's tasks. */
const atOnceEntries = 3000;

/**
 * The entries of a listing's columns: a relative path each, a letter of `kinds` each (d: folder, p: Python
 * file, j: Java file, f: any other file), and under its index in `names` a name that is not the last
 * component of its relative path.
 */
export function* entrySteps(columns: Required<Omit<ListingColumns, "stamp">>): Steps<LocalEntry[]> {
  const { relative, kinds, names } = columns;
  const tick = ticker(2000);
  const entries: LocalEntry[] = [];
  for (let i = 0; i < relative.length; i++) {
    const path = relative[i]!;
    const kind = kinds[i];
    entries.push({
      relative: path,
      name: names[i] ?? path.slice(path.lastIndexOf("/") + 1),
      kind: kind === "d" ? "folder" : "file",
      language: kind === "p" ? "python" : kind === "j" ? "java" : null,
    });
    if (tick()) yield;
  }
  return entries;
}

/**
 * The folder's entries (code files and folders), as the interface keeps them, with their stamp. Given the
 * stamp of the listing the caller holds (`known`), an unchanged folder answers with the stamp alone.
 */
export async function listLocalEntries(root: string, known: string | null = null): Promise<StampedListing> {
  const {
    stamp,
    relative,
    kinds = "",
    names = {},
  } = await invoke<ListingColumns>("list_local_code_files_stamped", {
    root,
    known,
  });
  if (!relative) return { stamp, entries: null };
  const steps = entrySteps({ relative, kinds, names });
  const entries =
    relative.length <= atOnceEntries
      ? finish(steps)
      : await new Promise<LocalEntry[]>((done) => runInSlices(steps, done));
  return { stamp, entries };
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
