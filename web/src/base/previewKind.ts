// Which files the interface shows as documents instead of opening them as text.

export type PreviewKind = "text" | "pdf" | "docx" | "spreadsheet" | "rtf";

const kinds: Readonly<Record<string, PreviewKind>> = {
  txt: "text",
  pdf: "pdf",
  docx: "docx",
  xlsx: "spreadsheet",
  csv: "spreadsheet",
  rtf: "rtf",
};

/** The preview kind of a file by its extension, letter case ignored; null: open it as text. */
export function previewKindForName(name: string): PreviewKind | null {
  const dot = name.lastIndexOf(".");
  const extension = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  return Object.hasOwn(kinds, extension) ? kinds[extension]! : null;
}
