// A fetch over the host's HTTP bridge: the request leaves from the native side, so the fetch scope
// of the main window applies (the service origin and the loopback service on port 3000) and the
// web view's own network rules do not. The answer is a standard Response.
import { invoke, type Binary } from "./runtime";

export type HttpBody = string | URLSearchParams | Blob | Binary | null;

export interface HttpInit {
  method?: string;
  headers?: HeadersInit;
  body?: HttpBody;
  signal?: AbortSignal | null;
  /** Milliseconds a connection may take to open (the host's own limit otherwise). */
  connectTimeout?: number;
  /** Redirects to follow (the host's default otherwise); 0 answers a redirect as it is. */
  maxRedirections?: number;
}

/** What fetch_send answers once the final response's headers are in. */
export interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

// Statuses whose responses carry no body, for the Response constructor.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

// By its tag rather than instanceof: buffers may come from another realm (a frame, the runtime).
function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

function viewOf(value: ArrayBuffer | ArrayBufferView): Uint8Array {
  return isArrayBuffer(value)
    ? new Uint8Array(value)
    : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
}

function bytesOf(value: ArrayBuffer | ArrayBufferView): number[] {
  return Array.from(viewOf(value));
}

/** The body as the bridge takes it (a list of bytes), with the content type fetch would add. */
export async function encodeBody(body: HttpBody | undefined, headers: Headers): Promise<number[] | null> {
  const typeIfNone = (type: string) => {
    if (type && !headers.has("content-type")) headers.set("content-type", type);
  };
  if (body === null || body === undefined) return null;
  if (typeof body === "string") {
    typeIfNone("text/plain;charset=UTF-8");
    return bytesOf(new TextEncoder().encode(body));
  }
  if (body instanceof URLSearchParams) {
    typeIfNone("application/x-www-form-urlencoded;charset=UTF-8");
    return bytesOf(new TextEncoder().encode(body.toString()));
  }
  if (body instanceof Blob) {
    typeIfNone(body.type);
    return bytesOf(await body.arrayBuffer());
  }
  return bytesOf(body);
}

/** The body as the bridge answered it: raw bytes (or, from an older transport, a list of numbers). */
function decodeBody(answer: unknown): Uint8Array {
  if (isArrayBuffer(answer) || ArrayBuffer.isView(answer)) return viewOf(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return new Uint8Array();
}

/** A Response from the bridge's answer; what the constructor would refuse is kept where it can be. */
export function buildResponse(head: ResponseHead, body: Uint8Array, method: string): Response {
  const headers = new Headers();
  for (const [name, value] of head.headers) {
    try {
      headers.append(name, value);
    } catch {
      // A header the web platform cannot hold (bytes outside its range) is left out.
    }
  }
  const status = head.status;
  const usual = status >= 200 && status <= 599;
  const noBody = NULL_BODY_STATUSES.has(status) || method === "HEAD";
  const init = (statusText: string): ResponseInit => ({ status: usual ? status : 200, statusText, headers });
  let response: Response;
  try {
    response = new Response(noBody ? null : (body as BodyInit), init(head.statusText));
  } catch {
    response = new Response(noBody ? null : (body as BodyInit), init(""));
  }
  Object.defineProperty(response, "url", { value: head.url });
  if (!usual) {
    Object.defineProperty(response, "status", { value: status });
    Object.defineProperty(response, "ok", { value: false });
  }
  return response;
}

/** The host's answer to a request: the final response's head and its whole body. */
export interface HostAnswer {
  head: ResponseHead;
  body: Uint8Array;
  /** The request's method, in capitals. */
  method: string;
}

/**
 * Sends a request through the host and answers its response as the host gave it. Any HTTP status
 * resolves; a request the host cannot send (an address outside the scope, no connection, a time-out)
 * rejects with the host's text, and an aborted signal rejects with its reason.
 */
export async function request(input: string | URL, init: HttpInit = {}): Promise<HostAnswer> {
  const signal = init.signal ?? null;
  if (signal?.aborted) throw abortReason(signal);
  const headers = new Headers(init.headers);
  const data = await encodeBody(init.body, headers);
  const method = (init.method ?? "GET").trim();
  const clientConfig: Record<string, unknown> = { method, url: String(input), headers: [...headers], data };
  if (init.connectTimeout !== undefined) clientConfig.connectTimeout = init.connectTimeout;
  if (init.maxRedirections !== undefined) clientConfig.maxRedirections = init.maxRedirections;

  const rid = await invoke<number>("plugin:http|fetch", { clientConfig });
  const cancel = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    if (signal?.aborted) {
      cancel();
      throw abortReason(signal);
    }
    const head = await invoke<ResponseHead>("plugin:http|fetch_send", { rid });
    const body = decodeBody(await invoke<unknown>("plugin:http|fetch_read_body", { rid }));
    return { head, body, method: method.toUpperCase() };
  } catch (error) {
    if (signal?.aborted) throw abortReason(signal);
    throw error;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}

/** Sends a request through the host, as `request` does, and answers a standard Response. */
export async function fetch(input: string | URL, init: HttpInit = {}): Promise<Response> {
  const { head, body, method } = await request(input, init);
  return buildResponse(head, body, method);
}
