// A notice of the view's own written between a session's lines (a run it refused): the session never sees
// it, so nothing would draw the shell's prompt again below it. The line the cursor is on (the prompt and
// whatever is typed behind it, or a program's question) is drawn again under the notice, with the cursor
// back at its place in it, so that the screen ends as after a command that failed and the keys typed next
// go behind the prompt.
import type { IBuffer, IBufferCell, Terminal } from "@xterm/xterm";
import { withoutControlCharacters } from "../base/runText";
import { startFailureLine } from "./terminalPalette";

/** The SGR parameters of a colour: palette colours as the short codes up to 15, then 256-colour or RGB. */
function colourCodes(rgb: boolean, palette: boolean, value: number, base: number, bright: number): string[] {
  if (rgb) return [`${base + 8};2;${(value >> 16) & 255};${(value >> 8) & 255};${value & 255}`];
  if (!palette) return [];
  if (value < 8) return [String(base + value)];
  if (value < 16) return [String(bright + value - 8)];
  return [`${base + 8};5;${value}`];
}

/** The select-graphic-rendition sequence that draws a cell as it is drawn. */
function cellStyle(cell: IBufferCell): string {
  const flags: [number, string][] = [
    [cell.isBold(), "1"],
    [cell.isDim(), "2"],
    [cell.isItalic(), "3"],
    [cell.isUnderline(), "4"],
    [cell.isBlink(), "5"],
    [cell.isInverse(), "7"],
    [cell.isInvisible(), "8"],
    [cell.isStrikethrough(), "9"],
    [cell.isOverline(), "53"],
  ];
  const codes = [
    "0",
    ...flags.filter(([on]) => on).map(([, code]) => code),
    ...colourCodes(cell.isFgRGB(), cell.isFgPalette(), cell.getFgColor(), 30, 90),
    ...colourCodes(cell.isBgRGB(), cell.isBgPalette(), cell.getBgColor(), 40, 100),
  ];
  return `\x1b[${codes.join(";")}m`;
}

export interface CursorLine {
  /** Moves the cursor to the last row of its line, so that what follows starts below all of it. */
  toEnd: string;
  /** Draws the line again from where the cursor then is (a row's start), and puts the cursor back in it. */
  again: string;
}

/**
 * The cursor's line of the normal screen: every row of its wrapped run, the rows before the last whole (a
 * wrapped row is full), the last up to its last written cell. Nothing of a full-screen program's screen.
 */
export function cursorLine(buffer: IBuffer, cols: number): CursorLine {
  if (buffer.type !== "normal") return { toEnd: "", again: "" };
  const y = buffer.baseY + buffer.cursorY;
  let first = y;
  while (first > 0 && buffer.getLine(first)?.isWrapped) first -= 1;
  let last = y;
  while (buffer.getLine(last + 1)?.isWrapped) last += 1;
  const cell = buffer.getNullCell();
  let again = "";
  let style = "";
  for (let row = first; row <= last; row += 1) {
    const line = buffer.getLine(row);
    if (!line) break;
    let end = 0;
    if (row < last) end = cols;
    else for (let x = 0; x < line.length; x += 1) if (line.getCell(x, cell)?.getChars()) end = x + 1;
    // A row with nothing written starts on a row of its own all the same.
    if (end === 0 && row > first) again += "\r\n";
    for (let x = 0; x < end; x += 1) {
      const at = line.getCell(x, cell);
      if (!at || at.getWidth() === 0) continue;
      const next = cellStyle(at);
      if (next !== style) again += next;
      style = next;
      again += at.getChars() || " ";
    }
  }
  if (again === "" && buffer.cursorX === 0) return { toEnd: "", again: "" };
  if (style !== "") again += "\x1b[0m";
  if (last > y) again += `\x1b[${last - y}A`;
  again += `\x1b[${buffer.cursorX + 1}G`;
  return { toEnd: last > y ? `\x1b[${last - y}B` : "", again };
}

/** Writes `text` as a notice of the view's own below the cursor's line, and that line again below it. */
export function writeNotice(terminal: Pick<Terminal, "write" | "buffer" | "cols">, text: string): void {
  // The line is read once everything written before is on the screen, and drawn again right after it.
  terminal.write("", () => {
    const line = cursorLine(terminal.buffer.active, terminal.cols);
    terminal.write(`${line.toEnd}${startFailureLine(withoutControlCharacters(text))}\r\n${line.again}`);
  });
}
