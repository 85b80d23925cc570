import { Terminal, type IBufferCell } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { writeNotice } from "./noticeLine";

/** A screen of 30 columns that has been given `output`, then the notice. */
async function noticeAfter(output: string, notice = "Refused.") {
  const terminal = new Terminal({ cols: 30, rows: 12, allowProposedApi: true });
  await new Promise<void>((done) => terminal.write(output, done));
  writeNotice(terminal, notice);
  // The notice waits for what was written before it, then writes itself: two turns of the parser.
  await new Promise<void>((done) => terminal.write("", done));
  await new Promise<void>((done) => terminal.write("", done));
  const buffer = terminal.buffer.active;
  const rows: string[] = [];
  for (let y = 0; y < buffer.length; y += 1) rows.push(buffer.getLine(y)!.translateToString(true));
  while (rows.at(-1) === "") rows.pop();
  const cell = (y: number, x: number): IBufferCell => buffer.getLine(y)!.getCell(x)!;
  return { rows, cursor: [buffer.cursorY, buffer.cursorX], cell, terminal };
}

/** A cell's colours and style, in a form two cells compare by. */
const look = (cell: IBufferCell) => [
  cell.getFgColorMode(),
  cell.getFgColor(),
  cell.getBgColorMode(),
  cell.getBgColor(),
  cell.isBold(),
  cell.isUnderline(),
  cell.isInverse(),
];

describe("a notice of the terminal view's own", () => {
  it.each([
    {
      what: "a prompt with text typed behind it",
      output: "ls\r\na.py\r\nbash$ pri",
      rows: ["ls", "a.py", "bash$ pri", "Refused.", "bash$ pri"],
      cursor: [4, 9],
    },
    {
      what: "a cursor moved back into the typed text",
      output: "bash$ print(1)\x1b[3D",
      rows: ["bash$ print(1)", "Refused.", "bash$ print(1)"],
      cursor: [2, 11],
    },
    {
      what: "a line wrapped over two rows, the cursor on its second",
      output: "bash$ echo 0123456789012345678901234567",
      rows: ["bash$ echo 0123456789012345678", "901234567", "Refused.", "bash$ echo 0123456789012345678", "901234567"],
      cursor: [4, 9],
    },
    {
      what: "a line wrapped over two rows, the cursor moved back onto its first",
      output: "bash$ echo 0123456789012345678901234567\x1b[A\x1b[5G",
      rows: ["bash$ echo 0123456789012345678", "901234567", "Refused.", "bash$ echo 0123456789012345678", "901234567"],
      cursor: [3, 4],
    },
    {
      what: "an empty line, as before a shell's first prompt",
      output: "",
      rows: ["", "Refused."],
      cursor: [2, 0],
    },
    {
      what: "a full-screen program's screen, which is left alone",
      output: "\x1b[?1049hmenu",
      rows: ["menu", "Refused."],
      cursor: [2, 0],
    },
  ])("on $what, is followed by the cursor's line, the cursor in its place", async ({ output, rows, cursor }) => {
    const shown = await noticeAfter(output);
    expect(shown.rows).toEqual(rows);
    expect(shown.cursor).toEqual(cursor);
  });

  it("draws the line again in its colours and style, and what comes next in the default ones", async () => {
    const prompt = "\x1b[1;32mana\x1b[0m:\x1b[38;5;33m~/lab\x1b[0m \x1b[48;2;10;20;30;4mλ\x1b[0m ";
    const { rows, cell, terminal } = await noticeAfter(`${prompt}x`);
    expect(rows).toEqual(["ana:~/lab λ x", "Refused.", "ana:~/lab λ x"]);
    for (let x = 0; x < 13; x += 1) expect([x, ...look(cell(2, x))]).toEqual([x, ...look(cell(0, x))]);
    await new Promise<void>((done) => terminal.write("y", done));
    expect(look(cell(2, 13))).toEqual(look(cell(0, 12)));
  });

  it("is written without the control characters of its text", async () => {
    const { rows } = await noticeAfter("bash$ ", "a\x1b[2J\x1b]0;title\x07b.java is refused.");
    expect(rows).toEqual(["bash$ ", "a[2J]0;titleb.java is refused.", "bash$ "]);
  });
});
