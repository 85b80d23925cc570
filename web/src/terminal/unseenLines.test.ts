import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { screenWriter } from "./screenWriter";
import { restsAfter, unseenCut } from "./unseenLines";

const bytes = (text: string) => new TextEncoder().encode(text);
const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

describe("restsAfter", () => {
  it.each([
    ["text alone keeps a parser at rest", "hello\r\n", true, true],
    ["text alone does not put it at rest", "hello\r\n", false, false],
    ["a finished CSI", "\x1b[31;1mred", false, true],
    ["a CSI cut short", "red \x1b[31", true, false],
    ["an escape at the very end", "red \x1b", true, false],
    ["a character set chosen", "\x1b(Bline", false, true],
    ["a title ended by a bell", "\x1b]0;title\x07text", true, true],
    ["a title ended by the ST", "\x1b]0;title\x1b\\text", false, true],
    ["a title not ended", "\x1b]0;title and text", true, false],
    ["a device control string not ended", "\x1bPq#0;2;0;0;0", true, false],
    ["a C1 control after the last escape", "\x1b[0m\xc2\x9b31m", true, false],
    ["a letter of another script", "\x1b[0mcaf\xc3\xa9 \xc2\xa9", false, true],
  ])("%s", (_, text, before, after) => {
    expect(restsAfter(latin1(text), before)).toBe(after);
  });
});

describe("plain lines that would scroll away unseen", () => {
  const shape = { rows: 5, cols: 20, scrollback: 10 };
  /** Lines of varied length, some wrapping, so that what is left of a longer line would show. */
  const flood = (count: number, end = "\r\n") =>
    Array.from({ length: count }, (_, i) => `${i} ${"abcdefghij".repeat(i % 3)}${end}`).join("");
  /** Short lines that never wrap, each ending where the line before it may have gone on. */
  const short = (count: number) => Array.from({ length: count }, (_, i) => `${i}${"-".repeat(i % 7)}\r\n`).join("");
  /** Output in pieces of 40 bytes, as a program's arrives. */
  const pieces = (text: string) => {
    const all = bytes(text);
    return Array.from({ length: Math.ceil(all.length / 40) }, (_, i) => all.subarray(i * 40, i * 40 + 40));
  };

  function screen(terminal: Terminal) {
    const buffer = terminal.buffer.active;
    const rows: string[] = [];
    for (let y = 0; y < buffer.length; y++) {
      const line = buffer.getLine(y)!;
      const colours: number[] = [];
      for (let x = 0; x < terminal.cols; x++) colours.push(line.getCell(x)!.getFgColor());
      rows.push(`${line.isWrapped ? "+" : " "}${line.translateToString()}|${colours.join(",")}`);
    }
    return { type: buffer.type, rows, cursor: [buffer.cursorX, buffer.cursorY], base: buffer.baseY };
  }

  /** Writes the output through a screen writer that may leave lines out; the screen and the bytes handed. */
  async function shown(before: string[], output: string, leaveOut: boolean) {
    const terminal = new Terminal({ ...shape, allowProposedApi: true });
    let handed = 0;
    let finished = () => undefined as void;
    const done = new Promise<void>((resolve) => (finished = resolve));
    const writer = screenWriter(
      {
        write(data, written) {
          handed += data.length;
          terminal.write(data, () => {
            written?.();
            if (data === "") finished();
          });
        },
      },
      {
        ...(leaveOut ? { screen: () => ({ rows: terminal.rows, history: shape.scrollback }) } : {}),
        aheadLimit: 200,
        unseenFrom: 256,
      },
    );
    for (const piece of before) writer.output(latin1(piece));
    for (const piece of pieces(output)) writer.output(piece);
    writer.line("");
    await done;
    const result = { screen: screen(terminal), handed };
    terminal.dispose();
    return result;
  }

  const total = (before: string[], output: string) =>
    before.reduce((sum, piece) => sum + piece.length, 0) + bytes(output).length;

  it.each([
    ["a flood after a coloured prompt", ["\x1b[32m$\x1b[0m "], flood(200), true],
    ["a flood from the top of a screen full of long lines", ["=".repeat(19 * 5) + "\x1b[H"], short(300), true],
    ["a flood in the alternate screen, its region unset", ["\x1b[?1049h\x1b[r\x1b[H"], flood(200), true],
    ["a flood in the alternate screen, its region not known", ["\x1b[?1049h\x1b[H"], flood(200), false],
    ["a flood of another script", ["$ "], flood(200).replaceAll("a", "\u00e9"), true],
    ["a flood in a scroll region, the cursor below it", ["\x1b[1;3r\x1b[5;1H"], flood(200), false],
    ["a flood inside a title never ended", ["\x1b]0;title "], flood(200), false],
    ["a flood after a colour cut short", ["\x1b[3", "1m"], flood(200), true],
    ["a flood in a scroll region set, then unset", ["\x1b[2;4r\x1b[5;1H", "\x1b[r"], flood(200), true],
    ["a flood in a scroll region of the whole screen", ["\x1b[1;5r"], flood(200), true],
    ["a flood in a scroll region set with a control inside", ["\x1b[1;\x003r\x1b[5;1H"], flood(200), false],
    ["a flood in a scroll region set across pieces", ["\x1b[1;", "3r\x1b[5;1H"], flood(200), false],
    ["a flood back from the alternate screen that had a region", ["\x1b[?1049h\x1b[1;3r\x1b[?1049l"], flood(200), true],
    [
      "a flood in the alternate screen, after the normal one had a region",
      ["\x1b[1;3r\x1b[?1049h\x1b[r\x1b[?1049l\x1b[5;1H"],
      flood(200),
      false,
    ],
    ["lines ended by line feeds alone", ["$ "], flood(200, "\n"), false],
    ["coloured lines", ["$ "], flood(200, "\x1b[33m!\x1b[0m\r\n"), false],
  ])("%s: the screen and its history as if every line was drawn", async (_, before, output, leftOut) => {
    const drawn = await shown(before, output, false);
    const fast = await shown(before, output, true);
    expect(drawn.handed).toBe(total(before, output));
    expect(fast.screen).toEqual(drawn.screen);
    if (leftOut) expect(fast.handed).toBeLessThan(total(before, output) / 2);
    else expect(fast.handed).toBe(total(before, output));
  });
});

describe("unseenCut", () => {
  const lines = "0123456789abcdef\r\n".repeat(6);
  /** The lines with `odd` standing at `at`, as a piece that starts `shift` bytes into its buffer. */
  const piece = (odd: number[], at: number, shift: number) => {
    const text = latin1(lines);
    const whole = new Uint8Array(shift + text.length + odd.length);
    whole.set(text.subarray(0, at), shift);
    whole.set(odd, shift + at);
    whole.set(text.subarray(at), shift + at + odd.length);
    return whole.subarray(shift);
  };

  it("reads short pieces, wherever they start in their buffer", () => {
    for (let shift = 0; shift < 4; shift++) {
      const short = [1, 2, 3, 5].map((size) => new Uint8Array(8).fill(0x78).subarray(shift, shift + size));
      expect(unseenCut([...short, latin1(lines)], 3), `${shift} bytes into the buffer`).not.toBeNull();
      const odd = Uint8Array.of(0x78, 0x78, 0x78, 0x1b, 0x78).subarray(shift);
      expect(unseenCut([odd, latin1(lines)], 3), `an escape, ${shift} bytes into the buffer`).toBeNull();
    }
  });

  it.each([
    ["an escape", [0x1b], false],
    ["another control", [0x01], false],
    ["a C1 control", [0xc2, 0x85], false],
    ["a letter of another script", [0xc3, 0xa9], true],
    ["a tab", [0x09], true],
  ])("finds %s before the cut wherever it stands", (_, odd, plain) => {
    for (let shift = 0; shift < 4; shift++) {
      for (let at = 0; at < 20; at++) {
        const cut = unseenCut([piece(odd, at, shift)], 3);
        expect(cut !== null, `at ${at}, ${shift} bytes into the buffer`).toBe(plain);
      }
    }
  });
});
