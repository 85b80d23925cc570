import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { lightenScrolling } from "./scrollWork";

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

describe("lightenScrolling", () => {
  let terminal: Terminal | undefined;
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
  });
});
