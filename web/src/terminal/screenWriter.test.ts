import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { aheadLimit, screenWriter } from "./screenWriter";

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
  beforeEach(() => vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout"] }));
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
    expect(screen.writes).toHaveLength(1);
    screen.catchUp();
    vi.advanceTimersToNextFrame();
    expect(screen.text().endsWith("later!")).toBe(true);
  });

  it("hands a slice a frame while lines are left out, however long the pieces, and the lines that stay at once when output stops", () => {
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
    const frame = () => {
      const before = screen.text().length;
      vi.advanceTimersToNextFrame();
      screen.catchUp();
      return screen.text().slice(before);
    };
    writer.output(bytes("$ run\r\n"));
    screen.catchUp();
    print(10, 40);
    expect(frame()).toBe("line 33\r\n");
    print(40, 70);
    expect(frame()).toBe("line 63\r\n");
    expect(frame()).toBe(lines(64, 70).join(""));
    // A piece of many lines: the slice is as long as ever.
    writer.output(bytes(lines(70, 100).join("")));
    expect(frame()).toBe("line 93\r\n");
    expect(frame()).toBe(lines(94, 100).join(""));
    expect(screen.text()).toBe(["$ run\r\n", "line 33\r\n", ...lines(63, 70), ...lines(93, 100)].join(""));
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
