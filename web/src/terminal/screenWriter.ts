// How output reaches the emulator: once a frame, not once per event. A lone piece (an echoed key) is drawn
// at once; what follows within the same frame is handed over at the next one, piece by piece as it came
// (the emulator takes a list of pieces as cheaply as one, and joining them cost a fresh array each frame).
// The emulator is never more than `aheadLimit` bytes behind what it was given, so a program that prints
// faster than it can draw waits here instead of overflowing the emulator's own buffer.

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
/** A frame that does not come (a hidden window) does not hold output longer than this. */
const frameFallbackMs = 100;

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
   * Hands over what waits, in order, until the emulator is far enough behind. At a frame the window stays
   * open: pieces that come before the next frame are handed over there.
   */
  const flush = (atFrame: boolean) => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
    if (disposed || queue.length === 0) return;
    let taken = 0;
    while (taken < queue.length && ahead < aheadLimit) hand(queue[taken++]!);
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
