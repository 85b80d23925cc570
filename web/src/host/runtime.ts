// The page's channel to the native side. In the desktop window the host injects
// window.__TAVELORN_IPC__ (script messages); in a browser on the development server
// (`tavelorn --serve`) calls go over HTTP with the session token from the address. The rest of the
// interface only sees invoke() and listen().

import { readyWorker } from "../base/readyWorker";
import { pageTurns } from "../base/steps";
import {
  followEventStream,
  readEvents,
  type EventBody,
  type EventStreamOptions,
  type StreamEvent,
} from "./eventStream";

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
  /** Present where a window's close waits for the page (the desktop window). */
  onClose?(handler: CloseHandler): Unlisten;
  /** Present where the window counts the keys it handed on before each mouse press (the desktop window). */
  keysOwed?(): number;
  /** Present where the window keeps account of the keys and presses it handed on (the desktop window). */
  inputOrder?(): InputOrderRecord;
}

/** The keys the page took, the keys before the last press that came in, and the presses still on their way. */
export interface InputOrderRecord {
  keysTaken: number;
  pressKeys: number;
  pressesDue: readonly { keys: number; at: number }[];
}

/** Stores what must not be lost before the window goes; false keeps the window open. */
export type CloseHandler = () => Promise<boolean>;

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
  onClose?(handler: CloseHandler): Unlisten;
  /** Keys the window handed on before its last mouse press that the page has not taken yet. */
  keysOwed?(): number;
  inputOrder?(): InputOrderRecord;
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
  const chosen: Transport = {
    invoke: (name, args) => channel.invoke(name, args),
    listen: (event, callback) => channel.listen(event, callback),
  };
  if (channel.onClose) chosen.onClose = channel.onClose.bind(channel);
  if (channel.keysOwed) chosen.keysOwed = channel.keysOwed.bind(channel);
  if (channel.inputOrder) chosen.inputOrder = channel.inputOrder.bind(channel);
  return chosen;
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

export interface HttpTransportOptions {
  /** The server's address, e.g. "http://127.0.0.1:5000"; "" for the page's own origin. */
  base: string;
  token: string;
  /** Delay before the event stream reconnects after it broke. */
  reconnectMs?: number;
}

/** An answer at least this large is read a piece a task instead of all at once. */
const piecewiseFrom = 1 << 20;
/** Room made at first for a large answer: its stated length, up to this; it grows if more comes. */
const firstRoomLimit = 64 << 20;

/**
 * An answer's bytes. A large one (a download of many megabytes) is read as it arrives, and after a
 * slice's worth of pieces the page gets its turn: the browser's taking of the whole answer at its end
 * holds the page for as long as it takes to copy every byte.
 */
async function readBytes(response: Response): Promise<ArrayBuffer> {
  const length = Number(response.headers.get("Content-Length") ?? "");
  if (!response.body || !(length >= piecewiseFrom)) return response.arrayBuffer();
  const reader = response.body.getReader();
  let whole = new Uint8Array(Math.min(length, firstRoomLimit));
  let size = 0;
  const turn = pageTurns();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    if (size + value.length > whole.length) {
      const larger = new Uint8Array(Math.max(whole.length * 2, size + value.length));
      larger.set(whole.subarray(0, size));
      whole = larger;
    }
    whole.set(value, size);
    size += value.length;
    await turn();
  }
  return size === whole.length ? whole.buffer : whole.slice(0, size).buffer;
}

export function httpTransport({ base, token, reconnectMs = 1000 }: HttpTransportOptions): Transport {
  const page = randomId();
  let sequence = 0;
  const listeners = new Map<string, Set<EventCallback<unknown>>>();
  let stream: (() => void) | null = null;
  /** The event stream being opened, while it is. */
  let opening: Promise<void> | null = null;
  const streamOptions: EventStreamOptions = {
    url: `${base}/__events?bytes=raw`,
    token,
    reconnectMs,
  };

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
    // (The call's place in the page's order is taken above, so waiting for the stream keeps it.)
    if (opening) await opening;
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
      if (type.startsWith("application/octet-stream")) return readBytes(response);
      // The bytes decoded and parsed at once: the browser's own text decoding of a large answer (a big
      // folder's listing) as it arrives holds the page far longer.
      return JSON.parse(new TextDecoder().decode(await response.arrayBuffer())) as unknown;
    }
    if (response.status === 400 && type.startsWith("application/json")) {
      throw new CommandError(String(await response.json()));
    }
    throw new CommandError(`the Tavelorn development server refused the call (HTTP ${response.status})`);
  }

  function deliver(events: StreamEvent[]) {
    for (const { event, payload } of events) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const callback of [...set]) {
        try {
          callback({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  /** Reads a stream's body on the page's own thread. */
  const readHere = (body: EventBody) => readEvents(body, (event) => listeners.has(event), deliver);

  /**
   * Follows the event stream in a worker where one can start (reading and parsing a program's output
   * would otherwise take as much of the page's thread as drawing it), else on the page.
   * Until the first stream is open, calls wait for it (`opening`): the server sends a stream only what
   * happens after it opened, so the events a call causes are never lost to the worker's start.
   */
  function startStream(): () => void {
    const controller = new AbortController();
    let opened: () => void = () => undefined;
    const waiting = new Promise<void>((resolve) => (opened = resolve));
    opening = waiting;
    /** The first stream opened, or could not: calls go ahead. */
    const settle = () => {
      opened();
      if (opening === waiting) opening = null;
    };
    const followHere = () =>
      void followEventStream(
        streamOptions,
        controller.signal,
        (body) => {
          settle();
          return readHere(body);
        },
        settle,
      );
    const worker = readyWorker<StreamEvent[] | "open" | "down">(
      () => new Worker(new URL("./eventStream.worker.ts", import.meta.url), { type: "module" }),
      {
        ready: () => worker?.postMessage(streamOptions),
        message(data) {
          if (data === "open" || data === "down") settle();
          else deliver(data);
        },
        // A worker that fails, even mid-stream, leaves the stream to the page.
        failed: () => {
          if (!controller.signal.aborted) followHere();
        },
      },
    );
    if (!worker) followHere();
    return () => {
      controller.abort();
      worker?.terminate();
      settle();
    };
  }

  function listen(event: string, callback: EventCallback<unknown>): Unlisten {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(callback);
    stream ??= startStream();
    return () => {
      set.delete(callback);
      if (set.size === 0) listeners.delete(event);
      if (listeners.size === 0 && stream) {
        stream();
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
