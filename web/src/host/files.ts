// The file commands over the open local folder (`root`); entries are named by "/" relative paths.
import type { LocalEntry } from "../base/nativeRecords";
import { finish, runInSlices, ticker, type Steps } from "../base/steps";
import { invoke } from "./runtime";

/** The listing command's answer: the entries in columns (see listLocalEntries), left out when unchanged. */
interface ListingColumns {
  stamp: string;
  relative?: string[];
  kinds?: string;
  files?: FileStamps;
}

/**
 * The change stamps of files, by relative path: the same text while a file is as it was, another after any
 * change ("-" while nothing is found there), null while a change is too recent to be told without a read.
 */
export type FileStamps = Record<string, string | null>;

/** A listing and its stamp; `entries` is null when the folder still lists as the stamp the caller holds. */
export interface StampedListing {
  stamp: string;
  entries: LocalEntry[] | null;
  /** The stamps of the files asked for (none when none were). */
  files: FileStamps;
}

/** Listings up to this size become entries at once; larger ones a slice at a time between the page's tasks. */
const atOnceEntries = 3000;

/**
 * The entries of a listing's columns: a relative path each, its last component the name, and a letter of
 * `kinds` each (d: folder, p: Python file, j: Java file, f: any other file).
 */
export function* entrySteps(columns: { relative: string[]; kinds: string }): Steps<LocalEntry[]> {
  const { relative, kinds } = columns;
  const tick = ticker(2000);
  const entries: LocalEntry[] = [];
  for (let i = 0; i < relative.length; i++) {
    const path = relative[i]!;
    const kind = kinds[i];
    entries.push({
      relative: path,
      name: path.slice(path.lastIndexOf("/") + 1),
      kind: kind === "d" ? "folder" : "file",
      language: kind === "p" ? "python" : kind === "j" ? "java" : null,
    });
    if (tick()) yield;
  }
  return entries;
}

/**
 * The folder's entries (code files and folders), as the interface keeps them, with their stamp. Given the
 * stamp of the listing the caller holds (`known`), an unchanged folder answers with the stamp alone. Given
 * the relative paths of files (`files`), their change stamps come with it.
 */
export async function listLocalEntries(
  root: string,
  known: string | null = null,
  files?: readonly string[],
): Promise<StampedListing> {
  const {
    stamp,
    relative,
    kinds = "",
    files: stamps = {},
  } = await invoke<ListingColumns>("list_local_code_files_stamped", files ? { root, known, files } : { root, known });
  if (!relative) return { stamp, entries: null, files: stamps };
  const steps = entrySteps({ relative, kinds });
  const entries =
    relative.length <= atOnceEntries
      ? finish(steps)
      : await new Promise<LocalEntry[]>((done) => runInSlices(steps, done));
  return { stamp, entries, files: stamps };
}

export const readLocalFile = (root: string, relative: string) => invoke<string>("read_local_file", { root, relative });

/**
 * Saves the file's text. Given the SHA-256 of the text last read or written there (`expected`), a file that
 * holds anything else (and not `content` already) is kept as it is, and the save fails with "the file was
 * changed on disk by another program".
 */
export async function writeLocalFile(
  root: string,
  relative: string,
  content: string,
  expected?: string,
): Promise<void> {
  await invoke<null>(
    "write_local_file",
    expected === undefined ? { root, relative, content } : { root, relative, content, expected },
  );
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
