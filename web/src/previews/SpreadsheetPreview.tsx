// A workbook or CSV file as a grid per sheet, at most the first 500 rows of 50 cells each.
import { useState } from "react";
import {
  parseCsvSheet,
  previewColumnLimit,
  previewRowLimit,
  readWorkbookSheets,
  type PreviewSheet,
} from "./spreadsheet";
import { useLoad } from "./useLoad";

const readSheets = async (bytes: Uint8Array, fileName: string): Promise<PreviewSheet[]> =>
  fileName.toLowerCase().endsWith(".csv") ? [parseCsvSheet(bytes)] : readWorkbookSheets(bytes);

function SheetGrid({ sheet }: { sheet: PreviewSheet | null }) {
  return (
    <div className="file-preview-scroll spreadsheet-grid">
      {sheet?.isTruncated && (
        <p className="spreadsheet-limit">
          Showing the first {previewRowLimit} rows and {previewColumnLimit} columns.
        </p>
      )}
      {sheet && sheet.rows.length > 0 ? (
        <table>
          <tbody>
            {sheet.rows.map((row, index) => (
              <tr key={index}>
                <th scope="row">{index + 1}</th>
                {row.map((cell, column) => (
                  <td key={column}>{cell}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p className="file-preview-empty">This worksheet is empty.</p>
      )}
    </div>
  );
}

function SheetTabs({ sheets }: { sheets: readonly PreviewSheet[] }) {
  // The selection starts at the first sheet; a new load mounts a new SheetTabs.
  const [selected, setSelected] = useState<string | null>(sheets[0]?.name ?? null);
  const shown = sheets.find((sheet) => sheet.name === selected) ?? sheets[0] ?? null;
  return (
    <div className="spreadsheet-preview">
      <div className="spreadsheet-sheet-tabs" role="tablist" aria-label="Workbook sheets">
        {sheets.map((sheet, index) => (
          <button
            key={index}
            type="button"
            role="tab"
            aria-selected={sheet === shown}
            className={sheet === shown ? "is-active" : undefined}
            onClick={() => setSelected(sheet.name)}
          >
            {sheet.name}
          </button>
        ))}
      </div>
      <SheetGrid sheet={shown} />
    </div>
  );
}

export function SpreadsheetPreview({ bytes, fileName }: { bytes: Uint8Array; fileName: string }) {
  const state = useLoad(() => readSheets(bytes, fileName), [bytes, fileName]);
  if (state.status === "loading") return <p className="file-preview-loading">Loading spreadsheet…</p>;
  if (state.status === "error")
    return <p className="file-preview-error">Could not render this spreadsheet: {state.message}</p>;
  return <SheetTabs sheets={state.result} />;
}
