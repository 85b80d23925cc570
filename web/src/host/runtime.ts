// The page's channel to the native side. In the desktop window the host injects
// window.__TAVELORN_IPC__ (script messages); in a browser on the development server
// (`tavelorn --serve`) calls go over HTTP with the session token from the address. The rest of the
// interface only sees invoke() and listen().

import { nextTask, sliceBudgetMs } from "../base/steps";

export type Unlisten = () => void;
export interface NativeEvent<T> {
  event: string;
  payload: T;
}
export type EventCallback<T> = (event: NativeEvent<T>) => void;
/** Raw bytes for the commands that take or answer them. */
export type Binary = ArrayBuffer | ArrayBufferView;

/** Dialogs the page answers itself, where no native window can show them. */
export interface PageDialogs {
  alert(text: string): void;
  /** The desktop window's own confirm answers with a promise; a browser's at once. */
  confirm(text: string): boolean | Promise<boolean>;
  prompt(question: string, defaultValue: string): string | null;
}

export interface Transport {
  invoke(name: string, args: unknown): Promise<unknown>;
  listen(event: string, callback: EventCallback<unknown>): Unlisten;
  /** Present when the page must answer dialogs itself (the development server has no window). */
  readonly pageDialogs?: PageDialogs;
}

/** The browser's own alert, confirm and prompt. */
export const windowDialogs: PageDialogs = {
  alert: (text) => window.alert(text),
  confirm: (text) => window.confirm(text),
  prompt: (question, defaultValue) => window.prompt(question, defaultValue),
};

interface InjectedChannel {
  readonly transport: "webkit";
  invoke(name: string, args: unknown): Promise<unknown>;
  listen(event: string, callback: EventCallback<unknown>): Unlisten;
}

declare global {
  interface Window {
    __TAVELORN_IPC__?: InjectedChannel;
  }
}

/** A failed command: the message is the native side's text, to be shown unchanged. */
export class CommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CommandError";
  }
}

/**
 * The message of an error raised by the interface's own code, or null for every other failure. A
 * native command fails with plain text (a CommandError only carries it), so a screen that has a
 * sentence of its own for "any other failure" shows that sentence for a native one.
 */
export function ownErrorMessage(failure: unknown): string | null {
  if (failure instanceof CommandError || !(failure instanceof Error)) return null;
  return failure.message === "" ? null : failure.message;
}

function asCommandError(error: unknown): CommandError {
  if (error instanceof CommandError) return error;
  if (typeof error === "string") return new CommandError(error);
  if (error instanceof Error) return new CommandError(error.message);
  return new CommandError(String(error));
}

function isBinary(value: unknown): value is Binary {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

function webkitTransport(channel: InjectedChannel): Transport {
  return {
    invoke: (name, args) => channel.invoke(name, args),
    listen: (event, callback) => channel.listen(event, callback),
  };
}

const TOKEN_KEY = "tavelorn.serveToken";
/** Marks the development server's answer that carries a command's refusal (its text, as JSON). */
const REFUSED_HEADER = "X-Tavelorn-Refused";

/** Reads the development server's token from "#token=…" once, then keeps it out of the address bar. */
export function takeServeToken(location: Location, storage: Storage, history: History): string | null {
  const match = /(?:^#|&)token=([0-9a-fA-F]+)/.exec(location.hash);
  if (match?.[1]) {
    storage.setItem(TOKEN_KEY, match[1]);
    history.replaceState(history.state, "", location.pathname + location.search);
    return match[1];
  }
  return storage.getItem(TOKEN_KEY);
}

function randomId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

interface SseMessage {
  event: string;
  data: string;
  /** The payload's members sent as base64 ("bytes: data"), comma-separated; "" when none. */
  bytes?: string;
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

export interface HttpTransportOptions {
  /** The server's address, e.g. "http://127.0.0.1:5000"; "" for the page's own origin. */
  base: string;
  token: string;
  /** Delay before the event stream reconnects after it broke. */
  reconnectMs?: number;
}

export function httpTransport({ base, token, reconnectMs = 1000 }: HttpTransportOptions): Transport {
  const page = randomId();
  let sequence = 0;
  const listeners = new Map<string, Set<EventCallback<unknown>>>();
  let stream: AbortController | null = null;

  async function invoke(name: string, args: unknown): Promise<unknown> {
    const headers: Record<string, string> = {
      "X-Tavelorn-Token": token,
      "X-Tavelorn-Page": page,
      "X-Tavelorn-Seq": String(sequence++),
    };
    let body: BodyInit;
    if (isBinary(args)) {
      headers["Content-Type"] = "application/octet-stream";
      body = args instanceof ArrayBuffer ? args : new Uint8Array(args.buffer, args.byteOffset, args.byteLength).slice();
    } else {
      headers["Content-Type"] = "application/json";
      body = JSON.stringify(args ?? {});
    }
    let response: Response;
    try {
      response = await fetch(`${base}/__ipc/${encodeURIComponent(name)}`, { method: "POST", headers, body });
    } catch (error) {
      throw new CommandError(`the Tavelorn development server cannot be reached: ${asCommandError(error).message}`);
    }
    const type = response.headers.get("Content-Type") ?? "";
    // A command's refusal comes as an answer of its own kind, so the browser logs no failed request.
    if (response.status === 200 && response.headers.get(REFUSED_HEADER) === "1") {
      throw new CommandError(String(await response.json()));
    }
    if (response.status === 200) {
      if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
      // The bytes decoded and parsed at once: the browser's own text decoding of a large answer (a big
      // folder's listing) as it arrives holds the page far longer.
      return JSON.parse(new TextDecoder().decode(await response.arrayBuffer())) as unknown;
    }
    if (response.status === 400 && type.startsWith("application/json")) {
      throw new CommandError(String(await response.json()));
    }
    throw new CommandError(`the Tavelorn development server refused the call (HTTP ${response.status})`);
  }

  function dispatch(message: SseMessage) {
    const set = listeners.get(message.event);
    if (!set) return;
    let payload: unknown;
    try {
      payload = withBytes(JSON.parse(message.data), message.bytes);
    } catch {
      return;
    }
    for (const callback of [...set]) {
      try {
        callback({ event: message.event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  async function readEvents(controller: AbortController) {
    while (!controller.signal.aborted) {
      try {
        const response = await fetch(`${base}/__events`, {
          headers: { "X-Tavelorn-Token": token },
          signal: controller.signal,
        });
        if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffer = "";
        let worked = 0;
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          const began = performance.now();
          buffer = parseSse(buffer + value, dispatch);
          worked += performance.now() - began;
          // Chunks that have piled up are read without leaving the task, so after a slice's worth of
          // work the page gets its turn before the next one.
          if (worked >= sliceBudgetMs) {
            worked = 0;
            await nextTask();
          }
        }
      } catch {
        if (controller.signal.aborted) return;
      }
      await new Promise((resolve) => setTimeout(resolve, reconnectMs));
    }
  }

  function listen(event: string, callback: EventCallback<unknown>): Unlisten {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(callback);
    if (!stream) {
      stream = new AbortController();
      void readEvents(stream);
    }
    return () => {
      set.delete(callback);
      if (set.size === 0) listeners.delete(event);
      if (listeners.size === 0 && stream) {
        stream.abort();
        stream = null;
      }
    };
  }

  return { invoke, listen, pageDialogs: windowDialogs };
}

let current: Transport | null = null;

function pickTransport(): Transport {
  if (window.__TAVELORN_IPC__) return webkitTransport(window.__TAVELORN_IPC__);
  const token = takeServeToken(window.location, window.sessionStorage, window.history);
  if (token) return httpTransport({ base: "", token });
  throw new CommandError("Tavelorn's native side is not reachable from this page");
}

/** The transport of this page, chosen once, on first use; only host/ modules ask for it. */
export function transport(): Transport {
  current ??= pickTransport();
  return current;
}

/** For tests: use this transport instead of the one the page would pick. */
export function setTransport(next: Transport | null) {
  current = next;
}

/** Calls a native command or bridge; rejects with a CommandError holding the native text. */
export async function invoke<T>(name: string, args?: Record<string, unknown> | Binary): Promise<T> {
  try {
    return (await transport().invoke(name, args ?? {})) as T;
  } catch (error) {
    throw asCommandError(error);
  }
}

/** Listens to a native event until the returned function is called. */
export function listen<T>(event: string, callback: EventCallback<T>): Unlisten {
  return transport().listen(event, callback as EventCallback<unknown>);
}
