import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { lightenScrolling, reuseClearedLines } from "./scrollWork";

interface Counted {
  syncs: number;
  redraws: number;
}

/** A real emulator on the page, with the two pieces of work that scrolling sets off counted. */
function emulator(): { terminal: Terminal; counted: Counted } {
  const element = document.createElement("div");
  document.body.append(element);
  const terminal = new Terminal({ rows: 5, cols: 20, scrollback: 50 });
  terminal.open(element);
  const core = (terminal as unknown as { _core: Record<string, Record<string, (...args: unknown[]) => void>> })._core;
  const counted = { syncs: 0, redraws: 0 };
  const viewport = core._viewport!;
  const sync = viewport._sync!.bind(viewport);
  viewport._sync = (...args: unknown[]) => {
    if (args.length === 0) counted.syncs++;
    sync(...args);
  };
  const selection = core._selectionService!;
  const refresh = selection.refresh!.bind(selection);
  selection.refresh = (...args: unknown[]) => {
    counted.redraws++;
    refresh(...args);
  };
  return { terminal, counted };
}

const write = (terminal: Terminal, text: string) => new Promise<void>((done) => terminal.write(text, done));
const nextTask = () => new Promise((done) => setTimeout(done, 0));

beforeAll(() => {
  // (jsdom has no media queries; the emulator asks one for the screen's pixel ratio.)
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
});

describe("lightenScrolling", () => {
  let terminal: Terminal | undefined;
  afterEach(() => terminal?.dispose());

  it("brings the scroll bar up to date once per task rather than once per scrolled line", async () => {
    const { terminal: made, counted } = emulator();
    terminal = made;
    expect(lightenScrolling(made)).toBe(true);
    await write(made, "line\r\n".repeat(100));
    await nextTask();
    expect(counted.syncs).toBeGreaterThan(0);
    expect(counted.syncs).toBeLessThan(5);
    expect(made.buffer.active.length).toBe(55);
  });

  it("draws the selection again only while there is one, and once to take it away", async () => {
    const { terminal: made, counted } = emulator();
    terminal = made;
    lightenScrolling(made);
    await write(made, "line\r\n".repeat(30));
    const idle = counted.redraws; // (the first may go: whether a selection was drawn is not known then)
    expect(idle).toBeLessThanOrEqual(1);
    await write(made, "line\r\n".repeat(30));
    expect(counted.redraws).toBe(idle);

    made.select(0, 0, 4);
    expect(made.hasSelection()).toBe(true);
    const selected = counted.redraws;
    expect(selected).toBeGreaterThan(0);
    await write(made, "line\r\n".repeat(3));
    expect(counted.redraws).toBeGreaterThan(selected); // the selection moves with the lines

    made.clearSelection();
    const cleared = counted.redraws;
    expect(cleared).toBeGreaterThan(selected);
    await write(made, "line\r\n".repeat(30));
    expect(counted.redraws).toBe(cleared);
  });

  it("changes nothing in an emulator whose objects are not as expected", () => {
    const stranger = { _core: { _viewport: {} } } as unknown as Terminal;
    expect(lightenScrolling(stranger)).toBe(false);
    expect(reuseClearedLines(stranger)).toBeNull();
  });
});

/** The emulator's line objects, in buffer order. */
function lineObjects(terminal: Terminal): unknown[] {
  const lines = (terminal as unknown as { _core: { _bufferService: { buffer: { lines: ListLike } } } })._core
    ._bufferService.buffer.lines;
  return Array.from({ length: lines.length }, (_, index) => lines.get(index));
}
interface ListLike {
  length: number;
  get(index: number): unknown;
}

describe("reuseClearedLines", () => {
  let terminal: Terminal | undefined;
  let end: (() => void) | null = null;
  afterEach(() => {
    terminal?.dispose();
    end?.();
  });

  it("fills the lines that follow a clear with their own text and colours, in lines the clear let go", async () => {
    const element = document.createElement("div");
    document.body.append(element);
    terminal = new Terminal({ rows: 5, cols: 20, scrollback: 50 });
    terminal.open(element);
    end = reuseClearedLines(terminal);
    expect(end).not.toBeNull();
    // A history of lines with what a reused line must not keep: colours, an accent combined with its
    // letter, wide characters, a coloured curly underline.
    const marked = [
      "\x1b[31mred\x1b[0m",
      "caf\u0065\u0301",
      "\u754c\u754c wide",
      "\x1b[4:3m\x1b[58;2;1;2;3mcurl\x1b[0m",
    ];
    await write(terminal, Array.from({ length: 60 }, (_, n) => `${marked[n % 4]} ${n}`).join("\r\n"));
    const cleared = new Set(lineObjects(terminal));
    await write(terminal, "\x1b[H\x1b[2J\x1b[3J");
    await write(terminal, Array.from({ length: 40 }, (_, n) => `plain ${n}`).join("\r\n"));

    const buffer = terminal.buffer.active;
    const texts = Array.from({ length: buffer.length }, (_, row) => buffer.getLine(row)!.translateToString(true));
    expect(texts.filter((text) => text !== "")).toEqual(Array.from({ length: 40 }, (_, n) => `plain ${n}`));
    // Every cell as written: one character (or none) of width 1 in the default colours, not underlined.
    const cells = (row: number) =>
      Array.from({ length: terminal!.cols }, (_, column) => {
        const cell = buffer.getLine(row)!.getCell(column)!;
        const marks = `${cell.isFgDefault() ? "" : "c"}${cell.isUnderline() ? "u" : ""}`;
        return `${cell.getChars() || " "}${cell.getWidth()}${marks}`;
      }).join("");
    const plain = (text: string) => [...text.padEnd(terminal!.cols)].map((char) => `${char}1`).join("");
    for (let row = 0; row < buffer.length; row++) expect(cells(row)).toBe(plain(texts[row]!));
    expect(lineObjects(terminal).filter((line) => cleared.has(line)).length).toBeGreaterThan(30);
  });
});
