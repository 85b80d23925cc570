// What an editor group shows instead of an editor when a local file cannot be shown, and the helpers
// the workbench uses to fill a group view.
import { sameFileRef, type FileRef, type OpenFile } from "./groups";

export interface EditorNotice {
  /** The file name: the tab label and the icon. */
  name: string;
  /** The local folder's base name, for the tab's tooltip. */
  context: string | null;
  title: string;
  message: string;
  /** The local file the notice's button opens with the system. */
  externalFile: { root: string; relative: string } | null;
  openLabel: string | null;
}

/** The open file of each reference, in the references' order; references without one are skipped. */
export function filesForRefs(files: readonly OpenFile[], refs: readonly FileRef[]): OpenFile[] {
  return refs.flatMap((ref) => {
    const file = files.find((candidate) => sameFileRef(candidate.ref, ref));
    return file ? [file] : [];
  });
}

const externalLabels: [readonly string[], string][] = [
  [["xls", "xlsx", "csv"], "Open in spreadsheet app"],
  [["doc", "docx"], "Open in document app"],
  [["ppt", "pptx"], "Open in presentation app"],
  [["pdf"], "Open in PDF viewer"],
  [["png", "jpg", "jpeg", "gif", "webp", "ico"], "Open in image viewer"],
  [["zip", "rar", "7z", "tar", "gz"], "Open in archive viewer"],
];

/** The text of the button that opens a file with the program the system chooses for its kind. */
export function openExternallyLabel(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const extension = dot < 0 ? "" : fileName.slice(dot + 1).toLowerCase();
  return externalLabels.find(([extensions]) => extensions.includes(extension))?.[1] ?? "Open in default app";
}
