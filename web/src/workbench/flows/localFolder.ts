// Pure rules of the local folder's listing.
import type { LocalEntry } from "../../base/nativeRecords";
import { localRelistMs } from "../state/constants";

/** True when two listings hold the same entries in the same order. */
export function sameLocalEntries(a: readonly LocalEntry[], b: readonly LocalEntry[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((entry, i) => {
    const other = b[i]!;
    return (
      entry.relative === other.relative &&
      entry.name === other.name &&
      entry.kind === other.kind &&
      entry.language === other.language
    );
  });
}

/** The label of the delete question: the quoted path, after the word folder for a folder. */
export const deleteQuestion = (relative: string, kind: "file" | "folder") =>
  `Delete ${kind === "folder" ? "folder " : ""}"${relative}"? This cannot be undone.`;

/**
 * The pause before the next re-list of a shown folder, after one that took `listingMs`: a second, or, for a
 * folder so large that a re-list itself takes long, five times its duration, so that re-listing never
 * takes more than a sixth of the time.
 */
export const nextRelistDelay = (listingMs: number) => Math.max(localRelistMs, 5 * listingMs);
