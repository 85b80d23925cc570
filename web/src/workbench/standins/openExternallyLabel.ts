// The text of the button that opens a file with the system's own program, by its extension.
const labels: [string[], string][] = [
  [["xls", "xlsx", "csv"], "Open in spreadsheet app"],
  [["doc", "docx"], "Open in document app"],
  [["ppt", "pptx"], "Open in presentation app"],
  [["pdf"], "Open in PDF viewer"],
  [["png", "jpg", "jpeg", "gif", "webp", "ico"], "Open in image viewer"],
  [["zip", "rar", "7z", "tar", "gz"], "Open in archive viewer"],
];

export function openExternallyLabel(name: string): string {
  const dot = name.lastIndexOf(".");
  const extension = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  return labels.find(([extensions]) => extensions.includes(extension))?.[1] ?? "Open in default app";
}
