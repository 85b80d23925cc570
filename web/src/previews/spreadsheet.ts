// Spreadsheet previews as plain sheets of cell texts: the CSV reader of our own, the workbook reader
// (loaded on first use) and the cell texts, each sheet cut to what a preview shows.
import { decodeUtf8 } from "./decodeText";

export interface PreviewSheet {
  name: string;
  rows: string[][];
  /** The sheet had more rows, or a row more cells, than a preview shows. */
  isTruncated: boolean;
}

export const previewRowLimit = 500;
export const previewColumnLimit = 50;

/** The text of one workbook cell. Dates are read as UTC, so they are shown in UTC: never as the day before. */
/** A value the workbook reader gives for a cell (its type declarations name the Date class, not a date). */
export type WorkbookCell = string | number | boolean | Date | null | undefined;

export function cellText(value: WorkbookCell): string {
  if (value === null || value === undefined) return "";
  if (value instanceof Date) return value.toLocaleString(undefined, { timeZone: "UTC" });
  return String(value);
}

function limitedSheet<T>(name: string, rows: readonly (readonly T[])[], text: (value: T) => string): PreviewSheet {
  return {
    name,
    rows: rows.slice(0, previewRowLimit).map((row) => row.slice(0, previewColumnLimit).map(text)),
    isTruncated: rows.length > previewRowLimit || rows.some((row) => row.length > previewColumnLimit),
  };
}

/** The rows of a CSV text; a quote starts or ends quoting anywhere in a field, the separator is the comma. */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  for (let at = 0; at < text.length; at += 1) {
    const char = text[at]!;
    if (char === '"') {
      if (quoted && text[at + 1] === '"') {
        field += '"';
        at += 1;
      } else {
        quoted = !quoted;
      }
    } else if (char === "," && !quoted) {
      row.push(field);
      field = "";
    } else if ((char === "\n" || char === "\r") && !quoted) {
      if (char === "\r" && text[at + 1] === "\n") at += 1;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
    } else {
      field += char;
    }
  }
  if (field !== "" || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return rows;
}

export const parseCsvSheet = (bytes: Uint8Array): PreviewSheet =>
  limitedSheet("CSV", parseCsv(decodeUtf8(bytes)), (field: string) => field);

/** Every sheet of an .xlsx workbook, in workbook order. */
export async function readWorkbookSheets(bytes: Uint8Array): Promise<PreviewSheet[]> {
  const { default: readXlsxFile } = await import("read-excel-file/browser");
  const copy = bytes.slice();
  const sheets = await readXlsxFile(copy.buffer);
  return sheets.map((sheet) => limitedSheet(sheet.sheet, sheet.data as unknown as WorkbookCell[][], cellText));
}
