import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The first load of a reader in a test takes a while.
// The readers load on demand; on a busy machine that takes a while.
const slow = { timeout: 20_000 };
vi.setConfig({ testTimeout: 30_000 });
import { docx, linkParagraph, paragraph, rtf, styledParagraph, xlsx } from "../testing/testDocuments";
import type { FilePreview } from "../host/preview";
import { fakeHost, resetHost } from "../testing/testHost";
import { FilePreviewView } from "./FilePreviewView";
import { SpreadsheetPreview } from "./SpreadsheetPreview";
import { cellText, parseCsv, parseCsvSheet } from "./spreadsheet";

const text = (value: string) => new TextEncoder().encode(value);
const preview = (kind: FilePreview["kind"], name: string, bytes: Uint8Array): FilePreview => ({
  root: "/home/ana/lab",
  relative: `docs/${name}`,
  name,
  context: "lab",
  kind,
  bytes,
});

let host: ReturnType<typeof fakeHost>;
beforeEach(() => {
  host = fakeHost({ open_web_url: () => null });
});
afterEach(() => {
  cleanup();
  resetHost();
});

describe("parseCsv", () => {
  it.each([
    { csv: 'a,"b,c"\r\nd', rows: [["a", "b,c"], ["d"]] },
    { csv: 'x,"say ""hi"""', rows: [["x", 'say "hi"']] },
    { csv: 'ab"c,d"e', rows: [["abc,de"]] },
    { csv: "a\n\nb\n", rows: [["a"], [""], ["b"]] },
    { csv: "a\rb\r\n", rows: [["a"], ["b"]] },
    { csv: '"multi\nline",2', rows: [["multi\nline", "2"]] },
    { csv: " a , b ", rows: [[" a ", " b "]] },
    { csv: "a,", rows: [["a", ""]] },
    { csv: "", rows: [] },
  ])("$csv", ({ csv, rows }) => {
    expect(parseCsv(csv)).toEqual(rows);
  });

  it.each([
    { lines: Array.from({ length: 501 }, (_, i) => `${i},x`), rows: 500, truncated: true },
    {
      lines: Array.from({ length: 10 }, (_, i) =>
        i === 4 ? Array.from({ length: 51 }, (_, j) => j).join(",") : "a,b",
      ),
      rows: 10,
      truncated: true,
    },
    { lines: ["a,b", "c"], rows: 2, truncated: false },
  ])("a CSV sheet keeps at most 500 rows of 50 fields ($rows rows)", ({ lines, rows, truncated }) => {
    const sheet = parseCsvSheet(text(`\uFEFF${lines.join("\n")}`));
    expect(sheet.name).toBe("CSV");
    expect(sheet.rows).toHaveLength(rows);
    expect(Math.max(...sheet.rows.map((row) => row.length))).toBeLessThanOrEqual(50);
    expect(sheet.isTruncated).toBe(truncated);
    expect(sheet.rows[0]![0]).toBe(lines[0]!.split(",")[0]); // the byte-order mark is dropped
  });
});

describe("cellText", () => {
  it.each([
    { value: null, shown: "" },
    { value: undefined, shown: "" },
    { value: 0.1 + 0.2, shown: "0.30000000000000004" },
    { value: 1e21, shown: "1e+21" },
    { value: 1e-7, shown: "1e-7" },
    { value: true, shown: "true" },
    { value: "text", shown: "text" },
  ])("$value", ({ value, shown }) => {
    expect(cellText(value)).toBe(shown);
  });

  it("shows a workbook date on its own day in a time zone west of UTC", () => {
    const zone = process.env.TZ;
    process.env.TZ = "America/Los_Angeles";
    try {
      // workbook dates are read as UTC midnight
      const shown = cellText(new Date(Date.UTC(2024, 2, 15)));
      expect(shown).toContain("15");
      expect(shown).not.toContain("14");
    } finally {
      process.env.TZ = zone;
    }
  });
});

describe("FilePreviewView", () => {
  it("shows the path, a text file without its byte-order mark, and reports the open button", () => {
    let opened = 0;
    render(
      <FilePreviewView
        preview={preview("text", "notes.txt", text("\uFEFFfirst\nbad \xff"))}
        onOpenExternal={() => (opened += 1)}
      />,
    );
    expect(document.querySelector(".file-preview-path")!.textContent).toBe("Local file›lab›notes.txt");
    expect(document.querySelector(".text-file-preview")!.textContent).toBe("first\nbad ÿ");
    fireEvent.click(screen.getByRole("button", { name: "Open in default app" }));
    expect(opened).toBe(1);
  });
});

describe("WordPreview", () => {
  it("shows the text without scripts or event handlers, and a link press never navigates", async () => {
    const bytes = docx(
      [
        paragraph("Lab report: week 3"),
        // a style map inside the file turns this paragraph into a script element
        styledParagraph("Evil", "window.hacked = 1"),
        paragraph('<img src=x onerror="window.hacked=2">'),
        linkParagraph("rIdLink", "the course page"),
        linkParagraph("rIdFile", "a local file"),
        linkParagraph("rIdScript", "a script link"),
      ].join(""),
      { rIdLink: "https://example.org/course", rIdFile: "file:///etc/passwd", rIdScript: "javascript:window.hacked=3" },
      "p.Evil => script:fresh",
    );
    render(<FilePreviewView preview={preview("docx", "report.docx", bytes)} onOpenExternal={() => {}} />);
    expect(screen.getByText("Loading Word document…")).toBeTruthy();
    const page = await screen.findByRole("article", {}, slow);
    expect(page.textContent).toContain("Lab report: week 3");
    expect(page.querySelector("script, [onerror], [href^=javascript]")).toBeNull();
    expect(page.textContent).not.toContain("window.hacked = 1");

    for (const name of ["the course page", "a local file", "a script link"]) {
      const click = new MouseEvent("click", { bubbles: true, cancelable: true });
      within(page).getByText(name).dispatchEvent(click);
      expect(click.defaultPrevented).toBe(true);
    }
    await act(async () => {});
    expect(host.calls.map((call) => call.args)).toEqual([{ url: "https://example.org/course" }]);
  });

  it("shows a broken document's failure and the next document's loading text", async () => {
    const view = render(
      <FilePreviewView preview={preview("docx", "a.docx", text("not a zip"))} onOpenExternal={() => {}} />,
    );
    await waitFor(
      () =>
        expect(document.querySelector(".file-preview-error")!.textContent).toMatch(
          /^Could not render this Word document: ./,
        ),
      slow,
    );
    view.rerender(
      <FilePreviewView preview={preview("docx", "b.docx", docx(paragraph("B")))} onOpenExternal={() => {}} />,
    );
    expect(screen.getByText("Loading Word document…")).toBeTruthy();
    await waitFor(() => expect(document.querySelector(".document-preview-page")!.textContent).toBe("B"), slow);
  });
});

describe("RtfPreview", () => {
  it("shows the document's paragraphs", async () => {
    render(
      <FilePreviewView
        preview={preview("rtf", "essay.rtf", rtf(["First line", "Second line"]))}
        onOpenExternal={() => {}}
      />,
    );
    await waitFor(
      () => expect(document.querySelector(".document-preview-page")!.textContent).toContain("Second line"),
      slow,
    );
  });
});

describe("SpreadsheetPreview", () => {
  it("shows each sheet, the note only on a sheet over the limit, and dates on their day", async () => {
    const bytes = xlsx([
      { name: "Marks", rows: [["Name", "Due"], ["Ana", { date: 45366 }], [], ["Bo", 7.5]] },
      { name: "Log", rows: Array.from({ length: 600 }, (_, i) => [i + 1]) },
    ]);
    render(<SpreadsheetPreview bytes={bytes} fileName="marks.xlsx" />);
    const tabs = await screen.findAllByRole("tab", {}, slow);
    expect(tabs.map((tab) => [tab.textContent, tab.getAttribute("aria-selected")])).toEqual([
      ["Marks", "true"],
      ["Log", "false"],
    ]);
    const rows = () => [...document.querySelectorAll(".spreadsheet-grid tr")].map((row) => row.textContent);
    expect(rows()[0]).toBe("1NameDue");
    expect(rows()[1]).toContain("2024"); // 45366 is 15 March 2024
    expect(rows()[1]).toContain("15");
    expect(document.querySelector(".spreadsheet-limit")).toBeNull();

    fireEvent.click(tabs[1]!);
    expect(document.querySelector(".spreadsheet-limit")!.textContent).toBe(
      "Showing the first 500 rows and 50 columns.",
    );
    expect(rows()).toHaveLength(500);
  });

  it.each([
    { fileName: "empty.csv", bytes: new Uint8Array(), tab: "CSV", shown: "This worksheet is empty." },
    { fileName: "DATA.CSV", bytes: text("a,b\n"), tab: "CSV", shown: "1ab" },
  ])("$fileName", async ({ fileName, bytes, tab, shown }) => {
    render(<SpreadsheetPreview bytes={bytes} fileName={fileName} />);
    expect((await screen.findByRole("tab", {}, slow)).textContent).toBe(tab);
    expect(document.querySelector(".spreadsheet-grid")!.textContent).toBe(shown);
  });

  it("shows the reader's failure for a file that is no workbook", async () => {
    render(<SpreadsheetPreview bytes={text("plain")} fileName="x.xlsx" />);
    await waitFor(
      () =>
        expect(document.querySelector(".file-preview-error")!.textContent).toMatch(
          /^Could not render this spreadsheet: ./,
        ),
      slow,
    );
  });
});
