// Pure rules of the local folder's listing.
import type { LocalEntry } from "../../base/nativeRecords";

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
