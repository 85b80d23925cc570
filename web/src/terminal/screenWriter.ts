// How output reaches the emulator: once a frame, as one piece, not once per event. A lone piece (an echoed
// key) is drawn at once; what follows within the same frame is joined and handed over at the next one. The
// emulator is never more than `aheadLimit` bytes behind what it was given, so a program that prints faster
// than it can draw waits here instead of overflowing the emulator's own buffer.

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

/** Bytes handed to the emulator that it has not yet processed, at most. */
export const aheadLimit = 4 << 20;
/**
 * The largest piece handed over in one write: the emulator parses a piece in one go and looks at the
 * clock only between pieces, so a piece stays small enough to parse well within a frame.
 */
export const pieceLimit = 32 << 10;
/** A frame that does not come (a hidden window) does not hold output longer than this. */
const frameFallbackMs = 100;

function joined(pieces: Uint8Array[]): Uint8Array {
  if (pieces.length === 1) return pieces[0]!;
  let size = 0;
  for (const piece of pieces) size += piece.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

export function screenWriter(sink: ScreenSink): ScreenWriter {
  let queue: (string | Uint8Array)[] = [];
  let ahead = 0;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  const hand = (data: string | Uint8Array) => {
    const size = data.length;
    ahead += size;
    sink.write(data, () => {
      ahead -= size;
      if (!disposed && queue.length > 0 && frame === 0) schedule();
    });
  };

  /**
   * Hands over what waits, in order, joining neighbouring byte pieces, until the emulator is far enough
   * behind. At a frame the window stays open: pieces that come before the next frame join there.
   */
  const flush = (atFrame: boolean) => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
    if (disposed || queue.length === 0) return;
    let taken = 0;
    while (taken < queue.length && ahead < aheadLimit) {
      const first = queue[taken]!;
      if (typeof first === "string") {
        hand(first);
        taken += 1;
        continue;
      }
      const bytes: Uint8Array[] = [];
      let size = 0;
      while (
        taken < queue.length &&
        typeof queue[taken] !== "string" &&
        ahead + size < aheadLimit &&
        (size === 0 || size + queue[taken]!.length <= pieceLimit)
      ) {
        const piece = queue[taken] as Uint8Array;
        bytes.push(piece);
        size += piece.length;
        taken += 1;
      }
      hand(joined(bytes));
    }
    queue = taken === queue.length ? [] : queue.slice(taken);
    // An emulator too far behind calls back when it has caught up.
    if (ahead < aheadLimit && (atFrame || queue.length > 0)) schedule();
  };

  function schedule() {
    if (frame !== 0 || disposed) return;
    frame = requestAnimationFrame(() => flush(true));
    timer = setTimeout(() => flush(true), frameFallbackMs);
  }

  return {
    output(data) {
      if (disposed || data.length === 0) return;
      const bytes = data instanceof Uint8Array ? data : Uint8Array.from(data);
      if (frame === 0 && queue.length === 0 && ahead < aheadLimit) {
        hand(bytes);
        schedule();
        return;
      }
      queue.push(bytes);
      schedule();
    },
    line(text) {
      if (disposed) return;
      queue.push(text);
      flush(false);
    },
    dispose() {
      disposed = true;
      queue = [];
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      frame = 0;
    },
  };
}
