// The development server's event stream, in the form that carries byte members as they are (frames)
// rather than as Server-Sent Events with base64 inside. Opened and read by a worker
// (eventStream.worker.ts), so that the page's thread only receives the events, already parsed, with
// their bytes moved rather than copied; on the page where no worker can run.

import { pageTurns } from "../base/steps";

/** The body of an opened event stream. */
export type EventBody = ReadableStream<Uint8Array<ArrayBuffer>>;

/** An event of the stream with its payload parsed. */
export interface StreamEvent {
  event: string;
  payload: unknown;
}

const LF = 10;
/** A frame's line is a name, two numbers and a few keys. */
const longestLine = 4096;

/**
 * Bytes that came in chunks, read from the front without joining the chunks: a browser's fresh byte
 * array costs far more than its size, so bytes stay in the chunk they came in wherever they can.
 */
class Chunks {
  private list: Uint8Array[] = [];
  /** Where the first chunk's unread bytes start. */
  private start = 0;
  size = 0;

  push(chunk: Uint8Array) {
    if (chunk.length === 0) return;
    this.list.push(chunk);
    this.size += chunk.length;
  }

  /** Where the first line feed at or after `from` stands, below `limit`; -1 if none. */
  lineEnd(from: number, limit: number): number {
    let base = -this.start;
    for (const chunk of this.list) {
      if (from < base + chunk.length) {
        const found = chunk.indexOf(LF, Math.max(0, from - base));
        if (found >= 0) return found + base < limit ? found + base : -1;
      }
      base += chunk.length;
      if (base >= limit) break;
    }
    return -1;
  }

  /** Copies the bytes from `from` to `to` into `target` at `at`. */
  copy(from: number, to: number, target: Uint8Array, at: number) {
    let base = -this.start;
    for (const chunk of this.list) {
      const end = base + chunk.length;
      if (from < end && to > base) {
        const part = chunk.subarray(Math.max(0, from - base), Math.min(chunk.length, to - base));
        target.set(part, at);
        at += part.length;
      }
      base = end;
      if (base >= to) break;
    }
  }

  /** The bytes from `from` to `to` where they lie within one chunk; null when they run across chunks. */
  within(from: number, to: number): Uint8Array | null {
    let base = -this.start;
    for (const chunk of this.list) {
      const end = base + chunk.length;
      if (from < end) return to <= end ? chunk.subarray(from - base, to - base) : null;
      base = end;
    }
    return null;
  }

  /** The bytes from `from` to `to`: where they lie within one chunk, else copied. */
  bytes(from: number, to: number): Uint8Array {
    const view = this.within(from, to);
    if (view) return view;
    const bytes = new Uint8Array(to - from);
    this.copy(from, to, bytes, 0);
    return bytes;
  }

  /** Drops the first `count` bytes. */
  drop(count: number) {
    this.size -= count;
    count += this.start;
    let whole = 0;
    while (whole < this.list.length && count >= this.list[whole]!.length) count -= this.list[whole++]!.length;
    this.list.splice(0, whole);
    this.start = count;
    // The first chunk's bytes read so far may be handed out: what is left of it is kept apart.
    if (this.start > 0) {
      this.list[0] = this.list[0]!.slice(this.start);
      this.start = 0;
    }
  }
}

/**
 * Reads the stream's frames chunk by chunk. A frame is a line, "<name> <JSON length> <bytes length>"
 * and the keys of its byte members (comma-separated) if it has any, then the JSON payload, where each
 * byte member stands as its length, then those members' bytes, in the order of the keys; a line that
 * starts with ":" is a comment. Only the payloads of `wanted` events are parsed; one whose JSON or
 * byte lengths cannot be read is dropped. Returns the function that takes each chunk and gives the
 * events of the frames it completed; it throws on a frame line it cannot read, after which the stream
 * cannot be followed. The byte members of the events are views of the chunks they came in, which the
 * reader holds no more once it has given them out.
 */
export function frameReader(wanted: (event: string) => boolean): (chunk: Uint8Array) => StreamEvent[] {
  const decoder = new TextDecoder();
  const unread = new Chunks();
  /** The unfinished frame's whole size, once its line came; 0 until then. */
  let needed = 0;
  /** The byte members of the events read from a chunk: where they stand in `unread`. */
  let members: { record: Record<string, unknown>; key: string; from: number; to: number }[] = [];

  /** The payload of the frame whose JSON stands from `from` to `jsonEnd` and bytes to `end`. */
  function payloadOf(from: number, jsonEnd: number, end: number, fields: string[]): unknown {
    const payload: unknown = JSON.parse(decoder.decode(unread.bytes(from, jsonEnd)));
    if (fields.length < 4) return payload;
    if (payload === null || typeof payload !== "object") throw new Error("byte members without an object");
    const record = payload as Record<string, unknown>;
    const found = [];
    let at = jsonEnd;
    for (const key of fields[3]!.split(",")) {
      const size = record[key];
      if (typeof size !== "number" || !Number.isInteger(size) || size < 0 || at + size > end) {
        throw new Error("a byte member's length does not fit");
      }
      found.push({ record, key, from: at, to: at + size });
      at += size;
    }
    members.push(...found);
    return payload;
  }

  /**
   * Gives the byte members their bytes: where they lie within the chunk they came in, else (run across
   * chunks) copied into one buffer for them all. The chunks are the page's from then on: what is still
   * unread of them is kept apart (`Chunks.drop`), so that they can be moved to the page whole.
   */
  function giveBytes() {
    const across: typeof members = [];
    for (const member of members) {
      const view = member.from === member.to ? new Uint8Array(0) : unread.within(member.from, member.to);
      if (view) member.record[member.key] = view;
      else across.push(member);
    }
    if (across.length > 0) {
      const bytes = new Uint8Array(across.reduce((size, { from, to }) => size + to - from, 0));
      let at = 0;
      for (const { record, key, from, to } of across) {
        unread.copy(from, to, bytes, at);
        record[key] = bytes.subarray(at, at + to - from);
        at += to - from;
      }
    }
    members = [];
  }

  return (chunk) => {
    unread.push(chunk);
    if (unread.size < needed) return [];
    const events: StreamEvent[] = [];
    let at = 0;
    for (;;) {
      const lineEnd = unread.lineEnd(at, at + longestLine);
      if (lineEnd < 0) {
        if (unread.size - at > longestLine) throw new Error("the event stream sent a line without end");
        break;
      }
      const line = decoder.decode(unread.bytes(at, lineEnd));
      if (line.startsWith(":")) {
        at = lineEnd + 1;
        continue;
      }
      const fields = line.split(" ");
      const jsonSize = Number(fields[1]);
      const bytesSize = Number(fields[2]);
      if (
        fields.length < 3 ||
        fields.length > 4 ||
        !Number.isInteger(jsonSize) ||
        !Number.isInteger(bytesSize) ||
        jsonSize < 0 ||
        bytesSize < 0 ||
        !fields[0]
      ) {
        throw new Error(`the event stream sent a line it cannot read: ${line.slice(0, 80)}`);
      }
      const end = lineEnd + 1 + jsonSize + bytesSize;
      if (end > unread.size) {
        needed = end - at;
        break;
      }
      if (wanted(fields[0])) {
        try {
          const payload = payloadOf(lineEnd + 1, lineEnd + 1 + jsonSize, end, fields);
          events.push({ event: fields[0], payload });
        } catch {
          // a payload that cannot be read: dropped
        }
      }
      at = end;
      needed = 0;
    }
    giveBytes();
    unread.drop(at);
    return events;
  };
}

export interface EventStreamOptions {
  /** The stream's address, e.g. "/__events". */
  url: string;
  token: string;
  /** Delay before the stream reconnects after it broke. */
  reconnectMs: number;
}

/**
 * Opens the event stream until `signal` aborts, reconnecting after a break, and hands each opened stream's
 * body to `read`, which resolves once it has read it to its end; `down` hears of every attempt that did
 * not open. A stream counts as open once its answer's headers came: the server then sends it every event
 * from there on.
 */
export async function followEventStream(
  { url, token, reconnectMs }: EventStreamOptions,
  signal: AbortSignal,
  read: (body: EventBody) => Promise<void>,
  down: () => void = () => undefined,
): Promise<void> {
  while (!signal.aborted) {
    let body: EventBody | null = null;
    try {
      const response = await fetch(url, { headers: { "X-Tavelorn-Token": token }, signal });
      if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
      body = response.body;
    } catch {
      if (signal.aborted) return;
      down();
    }
    if (body) await read(body).catch(() => undefined);
    if (signal.aborted) return;
    await new Promise((resolve) => setTimeout(resolve, reconnectMs));
  }
}

/**
 * Reads an event stream's body (frames: see frameReader) to its end and hands each chunk's events over
 * together, in order; only the payloads of `wanted` events are parsed.
 */
export async function readEvents(
  body: EventBody,
  wanted: (event: string) => boolean,
  deliver: (events: StreamEvent[]) => void,
): Promise<void> {
  const reader = body.getReader();
  const read = frameReader(wanted);
  const turn = pageTurns();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const events = read(value);
    if (events.length > 0) deliver(events);
    // Chunks that have piled up are read without leaving the task, so after a slice of time the
    // thread gets its turn before the next one.
    await turn();
  }
}

/** Events closer together than this go on as one batch (see eventGatherer). */
export const gatherMs = 4;

/**
 * Gathers events that come close together into one batch for `post`: each message to the page costs its
 * thread a task of its own, and a program's flood of output comes in many chunks. An event after a quiet
 * spell goes at once; `flush` sends what is held now (before a message that must follow it).
 */
export function eventGatherer(post: (events: StreamEvent[]) => void) {
  let held: StreamEvent[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  let posted = -Infinity;
  const flush = () => {
    clearTimeout(timer);
    timer = undefined;
    if (held.length === 0) return;
    posted = performance.now();
    const events = held;
    held = [];
    post(events);
  };
  const deliver = (events: StreamEvent[]) => {
    held.push(...events);
    if (timer !== undefined) return;
    const wait = posted + gatherMs - performance.now();
    if (wait <= 0) flush();
    else timer = setTimeout(flush, wait);
  };
  return { deliver, flush };
}

/** The byte arrays among the events' payload members: what a worker moves to the page instead of copying. */
export function byteBuffers(events: readonly StreamEvent[]): ArrayBuffer[] {
  const buffers = new Set<ArrayBuffer>();
  for (const { payload } of events) {
    if (payload === null || typeof payload !== "object") continue;
    for (const value of Object.values(payload)) {
      if (value instanceof Uint8Array && value.buffer instanceof ArrayBuffer) buffers.add(value.buffer);
    }
  }
  return [...buffers];
}
