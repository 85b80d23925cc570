import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  aheadLimit,
  beginSynchronized,
  endSynchronized,
  echoLimit,
  floodBeatMs,
  floodQuietMs,
  inputQuietMs,
  inputWaitMs,
  screenWriter,
  writeLimit,
} from "./screenWriter";

/** An emulator that records each write and calls back only when told to. */
function sink() {
  const writes: (string | Uint8Array)[] = [];
  const pending: (() => void)[] = [];
  return {
    writes,
    write(data: string | Uint8Array, done?: () => void) {
      writes.push(data);
      if (done) pending.push(done);
    },
    /** The emulator catches up with everything it was given. */
    catchUp: () => pending.splice(0).forEach((done) => done()),
    text: () => writes.map((w) => (typeof w === "string" ? w : new TextDecoder().decode(w))).join(""),
  };
}

const bytes = (text: string) => new TextEncoder().encode(text);

describe("screenWriter", () => {
  beforeEach(() =>
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout"] }),
  );
  afterEach(() => vi.useRealTimers());

  it("draws a lone piece at once and hands what follows within the frame over at the next one", () => {
    const screen = sink();
    const writer = screenWriter(screen);
    writer.output(bytes("$ "));
    expect(screen.writes).toHaveLength(1);
    for (const piece of ["a", "b", "c"]) writer.output(bytes(piece));
    writer.output([100, 101]);
    expect(screen.text()).toBe("$ ");
    vi.advanceTimersToNextFrame();
    expect(screen.text()).toBe("$ abcde");
    // An idle frame writes nothing, and the next piece is drawn at once again.
    const handed = screen.writes.length;
    vi.advanceTimersToNextFrame();
    vi.advanceTimersToNextFrame();
    expect(screen.writes).toHaveLength(handed);
    writer.output(bytes("f"));
    expect(screen.text()).toBe("$ abcdef");
  });

  it("writes its own lines after the output before them, at once", () => {
    const screen = sink();
    const writer = screenWriter(screen);
    writer.output(bytes("one "));
    writer.output(bytes("two"));
    writer.line("\r\n[Process exited]");
    expect(screen.text()).toBe("one two\r\n[Process exited]");
  });

  it("holds output while the emulator is too far behind, and goes on in order once it catches up", () => {
    const screen = sink();
    const writer = screenWriter(screen);
    writer.output(new Uint8Array(aheadLimit));
    writer.output(bytes("later"));
    writer.line("!");
    vi.advanceTimersByTime(500);
    // In writes the emulator can take between two looks at the clock.
    expect(screen.writes.map((w) => w.length)).toEqual(Array(aheadLimit / writeLimit).fill(writeLimit));
    screen.catchUp();
    vi.advanceTimersToNextFrame();
    expect(screen.text().endsWith("later!")).toBe(true);
  });

  it("hands a slice a beat while lines are left out, however long the pieces, and the rest once output stops", () => {
    const screen = sink();
    // 2 rows and 3 lines of history: a cut keeps 7 line feeds after it.
    const writer = screenWriter(screen, {
      screen: () => ({ rows: 2, history: 3 }),
      aheadLimit: 1000,
      unseenFrom: 50,
      floodSlice: 9,
    });
    const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `line ${from + i}\r\n`);
    const print = (from: number, to: number) => lines(from, to).forEach((line) => writer.output(bytes(line)));
    const handed = (advance: () => void) => {
      const before = screen.text().length;
      advance();
      screen.catchUp();
      return screen.text().slice(before);
    };
    writer.output(bytes("$ run\r\n"));
    screen.catchUp();
    print(10, 40);
    expect(handed(() => vi.advanceTimersToNextFrame())).toBe("line 33\r\n");
    // The program goes on printing, three lines every 5 ms: frames pass and nothing is handed over until
    // the beat, which hands one line of the seven that would stay then, in one piece of many lines.
    let next = 40;
    const pour = (ms: number) =>
      handed(() => {
        for (let t = 0; t < ms; t += 5) {
          writer.output(bytes(lines(next, next + 3).join("")));
          next += 3;
          vi.advanceTimersByTime(5);
        }
      });
    expect(pour(floodBeatMs - 5)).toBe("");
    expect(pour(5)).toBe("line 63\r\n");
    expect(pour(10)).toBe("");
    // Quiet: the lines that stay go at once.
    expect(handed(() => vi.advanceTimersByTime(floodQuietMs))).toBe(lines(69, next).join(""));
    expect(screen.text()).toBe(["$ run\r\n", "line 33\r\n", "line 63\r\n", ...lines(69, 76)].join(""));
    // The flood is over: a lone piece is drawn at once again.
    writer.output(bytes("$ "));
    expect(screen.text().endsWith("line 75\r\n$ ")).toBe(true);
  });

  /** Plain lines of 100 bytes, `size` bytes of them. */
  const plainLines = (size: number) => bytes(("x".repeat(98) + "\r\n").repeat(size / 100));
  const handedBytes = (screen: ReturnType<typeof sink>) =>
    screen.writes.reduce((sum, w) => sum + (typeof w === "string" ? 0 : w.length), 0);

  it("wraps plain output that waited in synchronized output, where nothing it does can be cut in two", () => {
    const cases = [
      { what: "plain lines", before: "$ ", middle: "", wrapped: true },
      { what: "an escape sequence in them", before: "$ ", middle: "\x1b[31m", wrapped: false },
      { what: "the emulator within a sequence", before: "\x1b[3", middle: "", wrapped: false },
      { what: "the program's own synchronized output", before: "\x1b[?2026h", middle: "", wrapped: false },
      { what: "the program's synchronized output ended", before: "\x1b[?2026h\x1b[?2026l", middle: "", wrapped: true },
    ];
    for (const { what, before, middle, wrapped } of cases) {
      const screen = sink();
      const writer = screenWriter(screen, { screen: () => ({ rows: 24, history: 5000 }) });
      writer.output(bytes(before));
      screen.catchUp();
      const first = new Uint8Array([...bytes(middle), ...plainLines(40_000)]);
      const pieces = [first, plainLines(40_000)];
      pieces.forEach((piece) => writer.output(piece));
      vi.advanceTimersToNextFrame();
      const written = screen.writes.slice(1);
      expect(written.includes(beginSynchronized), what).toBe(wrapped);
      if (wrapped) {
        expect(written[0], what).toBe(beginSynchronized);
        expect(written.at(-1), what).toBe(endSynchronized);
      }
      const handed = written.filter((w) => w !== beginSynchronized && w !== endSynchronized);
      expect(
        handed.reduce((sum, w) => sum + w.length, 0),
        what,
      ).toBe(80_000 + middle.length);
      expect(
        handed.every((w) => w.length <= writeLimit),
        what,
      ).toBe(true);
    }
  });

  it("hands plain output that waits at once, beyond what goes ahead otherwise, and a long lone piece at the frame", () => {
    const screen = sink();
    const writer = screenWriter(screen, { screen: () => ({ rows: 24, history: 5000 }) });
    // A piece longer than one write is no echo: it waits for the frame, where what follows joins it.
    writer.output(plainLines(60_000));
    expect(screen.writes).toHaveLength(0);
    for (let i = 0; i < 9; i++) writer.output(plainLines(60_000));
    vi.advanceTimersToNextFrame();
    expect(600_000).toBeGreaterThan(aheadLimit);
    expect(handedBytes(screen)).toBe(600_000);
    expect(screen.writes[0]).toBe(beginSynchronized);
    expect(screen.writes.at(-1)).toBe(endSynchronized);
  });

  it("lets output beyond an echo wait while keys come elsewhere on the page, and hands what can be seen once they pause", () => {
    const screen = sink();
    let clock = 0;
    let lastKey = -Infinity;
    // 2 rows and 3 lines of history: a cut keeps 7 line feeds after it.
    const writer = screenWriter(screen, {
      screen: () => ({ rows: 2, history: 3 }),
      inputAt: () => lastKey,
      now: () => clock,
    });
    const pass = (ms: number) => {
      for (let t = 0; t < ms; t += 10) {
        clock += 10;
        vi.advanceTimersByTime(10);
        screen.catchUp();
      }
    };
    const line = (n: number) => `line ${n} ${"x".repeat(40)}\r\n`;
    const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => line(from + i)).join("");
    const prompt = "$ yes\r\n";
    writer.output(bytes(prompt));
    screen.catchUp();
    // A key every 70 ms, and six lines (more than an echo) every 20 ms.
    let next = 0;
    const typeAndFlood = (ms: number) => {
      for (let t = 0; t < ms; t += 10) {
        if (clock % 70 === 0) lastKey = clock;
        if (clock % 20 === 0) {
          writer.output(bytes(lines(next, next + 6)));
          next += 6;
        }
        pass(10);
      }
    };
    // Nothing is handed over until the output has waited its longest (and a frame)...
    let waited = 0;
    while (screen.text() === prompt && waited < 2 * inputWaitMs) {
      typeAndFlood(10);
      waited += 10;
    }
    expect(waited).toBeGreaterThanOrEqual(inputWaitMs);
    expect(waited).toBeLessThanOrEqual(inputWaitMs + 40);
    // ...and then only the lines that can still be seen, nothing before them.
    expect(screen.text()).toBe(prompt + lines(next - 7, next));
    // The keys go on: the flood waits again.
    const shown = screen.text();
    typeAndFlood(100);
    expect(screen.text()).toBe(shown);
    // Once the keys pause, what waits goes after the pause.
    pass(inputQuietMs + 30);
    expect(screen.text().endsWith(lines(next - 7, next))).toBe(true);
    // With nothing waiting, a key's echo goes at once while keys come; longer output waits for them.
    lastKey = clock;
    writer.output(bytes("k"));
    expect(screen.text().endsWith("k")).toBe(true);
    pass(20);
    lastKey = clock;
    writer.output(bytes("z".repeat(echoLimit + 1)));
    pass(20);
    expect(screen.text().endsWith("k")).toBe(true);
    pass(inputQuietMs);
    expect(screen.text().endsWith("z".repeat(echoLimit + 1))).toBe(true);
  });

  it("keeps every byte in order when output waits for input, where nothing can be left out", () => {
    const screen = sink();
    let clock = 0;
    const writer = screenWriter(screen, {
      screen: () => ({ rows: 24, history: 5000 }),
      inputAt: () => clock,
      now: () => clock,
    });
    const sent: string[] = [];
    for (let i = 0; i < 50; i++) {
      const piece = `\x1b[3${i % 8}mpiece ${i}\x1b[0m ${"y".repeat(300)}\r\n`;
      sent.push(piece);
      writer.output(bytes(piece));
      clock += 20;
      vi.advanceTimersByTime(20);
      screen.catchUp();
    }
    writer.line("[done]");
    clock += inputWaitMs;
    vi.advanceTimersByTime(inputWaitMs);
    screen.catchUp();
    vi.advanceTimersByTime(500);
    expect(screen.text()).toBe(sent.join("") + "[done]");
  });

  it("writes nothing after it is disposed", () => {
    const screen = sink();
    const writer = screenWriter(screen);
    writer.output(bytes("a"));
    writer.output(bytes("b"));
    writer.dispose();
    vi.advanceTimersByTime(500);
    writer.line("x");
    expect(screen.text()).toBe("a");
  });
});
