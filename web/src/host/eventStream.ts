// The development server's event stream: Server-Sent Events whose data is a JSON payload, byte members
// sent as base64. Opened and read by a worker (eventStream.worker.ts), so that the page's thread only
// receives the events, already parsed, with their bytes moved rather than copied; on the page where no
// worker can run.

import { pageTurns } from "../base/steps";

export interface SseMessage {
  event: string;
  data: string;
  /** The payload's members sent as base64 ("bytes: data"), comma-separated; "" when none. */
  bytes?: string;
}

/** The body of an opened event stream. */
export type EventBody = ReadableStream<Uint8Array<ArrayBuffer>>;

/** An event of the stream with its payload parsed. */
export interface StreamEvent {
  event: string;
  payload: unknown;
}

/**
 * Splits a Server-Sent Events stream into messages; returns what is left of an unfinished one. The text
 * is walked once, so a large chunk of many events (a program's output) costs its length, not more.
 */
export function parseSse(buffer: string, emit: (message: SseMessage) => void): string {
  const text = buffer.includes("\r") ? buffer.replace(/\r\n?/g, "\n") : buffer;
  let start = 0;
  for (let end = text.indexOf("\n\n", start); end >= 0; end = text.indexOf("\n\n", start)) {
    let event = "message";
    let bytes = "";
    const data: string[] = [];
    for (let at = start; at < end;) {
      let lineEnd = text.indexOf("\n", at);
      if (lineEnd < 0 || lineEnd > end) lineEnd = end;
      const line = text.slice(at, lineEnd);
      at = lineEnd + 1;
      if (line.startsWith(":")) continue;
      const colon = line.indexOf(":");
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? "" : line.charCodeAt(colon + 1) === 32 ? line.slice(colon + 2) : line.slice(colon + 1);
      if (field === "event") event = value;
      else if (field === "data") data.push(value);
      else if (field === "bytes") bytes = value;
    }
    start = end + 2;
    if (data.length > 0) emit(bytes ? { event, data: data.join("\n"), bytes } : { event, data: data.join("\n") });
  }
  return text.slice(start);
}

const base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
/** Each character code's 6-bit value; the alphabet is ASCII, so 128 entries. */
const base64Values = Uint8Array.from({ length: 128 }, (_, code) =>
  Math.max(0, base64Alphabet.indexOf(String.fromCharCode(code))),
);

/**
 * Base64 text (padded or not, as the native side writes it) as bytes. Where the browser has no
 * `Uint8Array.fromBase64`, the text is decoded through a table straight into the array: `atob` and a
 * copy character by character cost three times as much for a program's output.
 */
export function decodeBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  if (native) return native(text);
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 61) end--; // "="
  const bytes = new Uint8Array((end * 3) >> 2);
  const values = base64Values;
  const whole = end - (end & 3);
  let at = 0;
  let i = 0;
  for (; i < whole; i += 4) {
    const group =
      (values[text.charCodeAt(i) & 127]! << 18) |
      (values[text.charCodeAt(i + 1) & 127]! << 12) |
      (values[text.charCodeAt(i + 2) & 127]! << 6) |
      values[text.charCodeAt(i + 3) & 127]!;
    bytes[at++] = group >> 16;
    bytes[at++] = group >> 8;
    bytes[at++] = group;
  }
  if (i < end) {
    // 2 or 3 characters left: 1 or 2 bytes
    let group = (values[text.charCodeAt(i) & 127]! << 18) | (values[text.charCodeAt(i + 1) & 127]! << 12);
    if (i + 2 < end) group |= values[text.charCodeAt(i + 2) & 127]! << 6;
    bytes[at++] = group >> 16;
    if (at < bytes.length) bytes[at] = group >> 8;
  }
  return bytes;
}

/** Turns the payload's base64 members named in `bytes` back into byte arrays (Uint8Array). */
export function withBytes(payload: unknown, bytes: string | undefined): unknown {
  if (!bytes || payload === null || typeof payload !== "object") return payload;
  const record = payload as Record<string, unknown>;
  for (const key of bytes.split(",")) {
    const text = record[key];
    if (typeof text === "string") record[key] = decodeBase64(text);
  }
  return payload;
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
 * Reads an event stream's body to its end and hands each chunk's events over together, in order; only
 * the payloads of `wanted` events are parsed, and one that is not JSON is dropped.
 */
export async function readEvents(
  body: EventBody,
  wanted: (event: string) => boolean,
  deliver: (events: StreamEvent[]) => void,
): Promise<void> {
  // (A decoder called on each chunk: a decoding stream piped in costs the thread as much again.)
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  const turn = pageTurns();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const events: StreamEvent[] = [];
    buffer = parseSse(buffer + decoder.decode(value, { stream: true }), (message) => {
      if (!wanted(message.event)) return;
      try {
        events.push({ event: message.event, payload: withBytes(JSON.parse(message.data), message.bytes) });
      } catch {
        // not JSON: dropped
      }
    });
    if (events.length > 0) deliver(events);
    // Chunks that have piled up are read without leaving the task, so after a slice of time the
    // thread gets its turn before the next one.
    await turn();
  }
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
