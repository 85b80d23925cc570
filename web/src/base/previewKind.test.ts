import { expect, it } from "vitest";
import { previewKindForName } from "./previewKind";

it.each([
  ["notes.txt", "text"],
  ["REPORT.PDF", "pdf"],
  ["essay.docx", "docx"],
  ["marks.xlsx", "spreadsheet"],
  ["marks.csv", "spreadsheet"],
  ["letter.rtf", "rtf"],
  ["old.doc", null],
  ["main.py", null],
  ["README", null],
  ["archive.txt.gz", null],
  ["constructor", null],
  ["x.constructor", null],
])("previewKindForName(%j) is %j", (name, expected) => {
  expect(previewKindForName(name)).toBe(expected);
});
