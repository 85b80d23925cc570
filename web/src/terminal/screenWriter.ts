// How output reaches the emulator: once a frame, not once per event. A lone piece (an echoed key) is drawn
// at once; what follows within the same frame is handed over at the next one, piece by piece as it came
// (the emulator takes a list of pieces as cheaply as one, and joining them cost a fresh array each frame).
// The emulator is never more than `aheadLimit` bytes behind what it was given, so a program that prints
// faster than it can draw waits here instead of overflowing the emulator's own buffer; and of plain lines
// that pile up here, those that would scroll out of the screen and its history unseen are left out
// (unseenLines.ts); while that goes on, a little is handed over at a slower beat, and the rest once the
// output stops. Plain output handed over in more than one write at once (a flood's last lines) is wrapped
// in synchronized output, so that the emulator draws it once it has all of it rather than at every frame
// on the way: drawing, not parsing, is most of the work where the page draws with the CPU. While the student
// types or clicks elsewhere on the page, output beyond an echo waits until the keys pause, or a while at
// most, and then goes at once without the lines that cannot be seen: a terminal that floods is drawn a few
// times a second meanwhile, and the page's thread is left to the keys.

import { isPlain, ParserWatch, unseenCut } from "./unseenLines";

/** The part of the emulator the writer uses. */
export interface ScreenSink {
  write(data: string | Uint8Array, done?: () => void): void;
}

export interface ScreenWriter {
  /** Output bytes of the session, in arrival order. */
  output(bytes: Uint8Array | readonly number[]): void;
  /** A line of the view's own (banner, exit, failure): after everything before it, handed over now. */
  line(text: string): void;
  /** Drops what waits and stops; nothing more is written. */
  dispose(): void;
}

/**
 * Bytes handed to the emulator that it has not yet processed, at most: a frame's work or two, so that what
 * piles up waits here, where lines that cannot be seen are left out, and a key's echo never waits long.
 */
export const aheadLimit = 256 << 10;
/**
 * Bytes in one write to the emulator at most: it looks at the clock between writes only, so a longer one
 * (a flood's event is up to 64 KiB) could hold the page's thread well past the emulator's own slice.
 */
export const writeLimit = 16 << 10;
/** Output waiting at least this long is looked at for lines that cannot be seen. */
export const unseenFrom = 1 << 20;
/**
 * What the emulator is handed at a beat where lines were left out: the program prints faster than it can
 * draw, and what is handed then is mostly carried out of the history by the output that follows, so the
 * screen moves on with a little of it and the page keeps its frames. Once output stops coming, the rest
 * goes at full speed.
 */
export const floodSlice = 4 << 10;
/**
 * While lines are left out, what waits is looked at and handed over at this pace rather than at every
 * frame: the screen still moves on, and the page's frames are not spent drawing what is soon gone.
 */
export const floodBeatMs = 50;
/** Output that has not come for this long during a flood has stopped (or paused): what waits goes at once. */
export const floodQuietMs = 8;

/** Output waits while keys or presses elsewhere on the page come within this long of each other... */
export const inputQuietMs = 150;
/** ...but no longer than this at a time, so that the screen still moves on. */
export const inputWaitMs = 400;
/** A piece this short that comes alone (a key's echo, a prompt) never waits for input elsewhere. */
export const echoLimit = 256;

export interface ScreenWriterOptions {
  /** The screen's rows and the lines its history keeps, now; without it, nothing is left out. */
  screen?: () => { rows: number; history: number };
  /** When the last key or press elsewhere on the page came (`now`'s clock); without it, output never waits for input. */
  inputAt?: () => number;
  /** The clock of `inputAt`, in milliseconds; `performance.now` unless given. */
  now?: () => number;
  /** For tests: `aheadLimit`, `unseenFrom` and `floodSlice` of their own. */
  aheadLimit?: number;
  unseenFrom?: number;
  floodSlice?: number;
}
/** Synchronized output (mode 2026) begins and ends: the emulator holds its drawing in between. */
export const beginSynchronized = "\x1b[?2026h";
export const endSynchronized = "\x1b[?2026l";

/** A frame that does not come (a hidden window) does not hold output longer than this. */
const frameFallbackMs = 100;

export function screenWriter(sink: ScreenSink, options: ScreenWriterOptions = {}): ScreenWriter {
  const {
    screen,
    aheadLimit: limit = aheadLimit,
    unseenFrom: unseenSize = unseenFrom,
    floodSlice: sliceSize = floodSlice,
    inputAt,
    now = () => performance.now(),
  } = options;
  const parser = new ParserWatch(() => screen?.().rows ?? Infinity);
  let queue: (string | Uint8Array)[] = [];
  /** Bytes of output in `queue`. */
  let waiting = 0;
  let ahead = 0;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  /** Whether the last hand-over left lines out: output is coming faster than it can be drawn. */
  let flooded = false;
  let beat: ReturnType<typeof setTimeout> | undefined;
  let quiet: ReturnType<typeof setTimeout> | undefined;
  /** Output waiting for the keys elsewhere to pause: since when, and the hand-over that ends the wait. */
  let inputWaitSince: number | null = null;
  let inputTimer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  const hand = (data: string | Uint8Array) => {
    if (typeof data !== "string" && data.length > writeLimit) {
      for (let at = 0; at < data.length; at += writeLimit) hand(data.subarray(at, at + writeLimit));
      return;
    }
    const size = data.length;
    if (screen) parser.watch(typeof data === "string" ? new TextEncoder().encode(data) : data);
    ahead += size;
    sink.write(data, () => {
      ahead -= size;
      if (!disposed && queue.length > 0 && frame === 0 && !flooded) schedule();
    });
  };

  /**
   * Hands over what waits, in order, until the emulator is far enough behind. At a frame the window stays
   * open: pieces that come before the next frame are handed over there. `stopped`: no output has come
   * for a while, so lines left out now are the last and the rest goes at full speed.
   */
  const flush = (atFrame: boolean, stopped = false, waited = false) => {
    stop();
    if (disposed || queue.length === 0) return;
    const wait = inputWait();
    if (wait > 0) {
      inputTimer = setTimeout(() => flush(true, stopped, true), wait);
      return;
    }
    // After waiting for input, all that stays of what waited goes now, and is drawn once.
    const cut =
      screen !== undefined && (waiting >= unseenSize || waited) && parser.ordinary && leaveOutUnseen(screen());
    flooded = cut && !stopped && !waited;
    // Plain output that waits, where the emulator is at rest and the output has no synchronized output of
    // its own to end, goes at once and is drawn once: as much of it as could be left out at most, since the
    // lines beyond that which cannot be seen would have been left out. What follows it goes along while
    // there is room.
    let plainRun = 0;
    let plainBytes = 0;
    if (!flooded && parser.ordinary && !parser.synchronized) {
      for (; plainRun < queue.length && plainBytes < unseenSize; plainRun++) {
        const data = queue[plainRun]!;
        if (typeof data === "string" || !isPlain(data)) break;
        plainBytes += data.length;
      }
    }
    const catchUp = plainBytes > writeLimit;
    const room = flooded ? Math.min(limit, sliceSize) : catchUp ? Math.max(limit, unseenSize) : limit;
    const batch: (string | Uint8Array)[] = [];
    let synchronized = 0;
    let size = 0;
    let taken = 0;
    while (taken < queue.length && ahead + size < room) {
      const plain = taken < plainRun;
      let data = queue[taken]!;
      if (typeof data !== "string" && data.length > room - ahead - size) {
        // As much of a long piece as there is room for; the rest goes first next time.
        queue[taken] = data.subarray(room - ahead - size);
        data = data.subarray(0, room - ahead - size);
      } else taken++;
      if (typeof data !== "string") waiting -= data.length;
      batch.push(data);
      size += data.length;
      if (plain) synchronized = batch.length;
    }
    queue = taken === queue.length ? [] : queue.slice(taken);
    if (!catchUp) synchronized = 0;
    batch.forEach((data, at) => {
      if (at === 0 && synchronized > 0) sink.write(beginSynchronized);
      hand(data);
      if (at === synchronized - 1) sink.write(endSynchronized);
    });
    if (flooded) {
      beat = setTimeout(() => flush(true), floodBeatMs);
      awaitQuiet();
      return;
    }
    // An emulator too far behind calls back when it has caught up.
    if (ahead < limit && (atFrame || queue.length > 0)) schedule();
  };

  /** During a flood: hands what waits over at full speed once no output has come for a while. */
  function awaitQuiet() {
    clearTimeout(quiet);
    quiet = setTimeout(() => flush(true, true), floodQuietMs);
  }

  /**
   * How much longer output waits for the keys elsewhere on the page: until they pause, at most `inputWaitMs`
   * from when it began to wait; 0 when it goes now (the next output then waits anew).
   */
  function inputWait(): number {
    if (!inputAt) return 0;
    const at = now();
    const pause = inputAt() + inputQuietMs - at;
    inputWaitSince ??= at;
    const most = inputWaitSince + inputWaitMs - at;
    if (pause <= 0 || most <= 0) {
      inputWaitSince = null;
      return 0;
    }
    return Math.min(pause, most);
  }

  /** Cancels every hand-over to come. */
  function stop() {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    clearTimeout(beat);
    clearTimeout(quiet);
    clearTimeout(inputTimer);
    frame = 0;
    flooded = false;
  }

  /** Drops the waiting output that would leave the screen and its history before it could be seen; whether it did. */
  function leaveOutUnseen({ rows, history }: { rows: number; history: number }): boolean {
    let run = 0;
    while (run < queue.length && typeof queue[run] !== "string") run++;
    // Line feeds enough to carry every earlier line out of the history, wherever the cursor stands.
    const cut = unseenCut(queue.slice(0, run) as Uint8Array[], history + 2 * rows);
    if (!cut) return false;
    for (let p = 0; p < cut.piece; p++) waiting -= queue[p]!.length;
    const rest = (queue[cut.piece] as Uint8Array).subarray(cut.at);
    waiting -= cut.at;
    queue = queue.slice(cut.piece);
    if (rest.length > 0) queue[0] = rest;
    else queue.shift();
    return true;
  }

  function schedule() {
    if (frame !== 0 || disposed) return;
    frame = requestAnimationFrame(() => flush(true));
    timer = setTimeout(() => flush(true), frameFallbackMs);
  }

  return {
    output(data) {
      if (disposed || data.length === 0) return;
      const bytes = data instanceof Uint8Array ? data : Uint8Array.from(data);
      const echo = bytes.length <= echoLimit || inputAt === undefined || inputWait() === 0;
      if (!flooded && frame === 0 && queue.length === 0 && ahead < limit && bytes.length <= writeLimit && echo) {
        hand(bytes);
        schedule();
        return;
      }
      queue.push(bytes);
      waiting += bytes.length;
      // During a flood, its next beat or the moment it stops hands this over.
      if (flooded) awaitQuiet();
      else schedule();
    },
    line(text) {
      if (disposed) return;
      queue.push(text);
      flush(false);
    },
    dispose() {
      disposed = true;
      queue = [];
      waiting = 0;
      stop();
    },
  };
}
