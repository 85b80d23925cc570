import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CommandError,
  decodeBase64,
  httpTransport,
  invoke,
  listen,
  parseSse,
  setTransport,
  takeServeToken,
} from "./runtime";
import { byteBuffers } from "./eventStream";

describe("parseSse", () => {
  it.each([
    ["one event", "event: a\ndata: 1\n\n", [{ event: "a", data: "1" }], ""],
    ["comments and default name", ": hi\n\ndata: {}\n\n", [{ event: "message", data: "{}" }], ""],
    ["multi-line data", "event: b\ndata: [1,\ndata: 2]\n\n", [{ event: "b", data: "[1,\n2]" }], ""],
    ["CRLF line ends", "event: c\r\ndata: x\r\n\r\n", [{ event: "c", data: "x" }], ""],
    ["an unfinished event waits", "event: d\ndata: 1\n\nevent: e\nda", [{ event: "d", data: "1" }], "event: e\nda"],
    ["no space after the colon", "event:f\ndata:2\n\n", [{ event: "f", data: "2" }], ""],
    [
      "several events in one chunk",
      "event: a\ndata: 1\n\n: ping\n\nevent: b\ndata: 2\n\nevent: c\ndata",
      [
        { event: "a", data: "1" },
        { event: "b", data: "2" },
      ],
      "event: c\ndata",
    ],
    ["members sent as base64", "event: g\nbytes: data\ndata: {}\n\n", [{ event: "g", data: "{}", bytes: "data" }], ""],
  ])("%s", (_, input, events, rest) => {
    const seen: unknown[] = [];
    expect(parseSse(input, (m) => seen.push(m))).toBe(rest);
    expect(seen).toEqual(events);
  });
});

describe("decodeBase64", () => {
  const everyByte = Uint8Array.from({ length: 256 }, (_, i) => i);
  // (copied: the encoder's array is of another realm than the test's under jsdom)
  const long = Uint8Array.from(new TextEncoder().encode(`${"x".repeat(99)}\n`.repeat(200) + "ünïcode ✓"));
  const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

  it.each([
    ["nothing", "", new Uint8Array()],
    ["three bytes, no padding", "AP8H", Uint8Array.from([0, 255, 7])],
    ["two bytes, one '='", "AP8=", Uint8Array.from([0, 255])],
    ["one byte, two '='", "/w==", Uint8Array.from([255])],
    ["one byte, padding left off", "/w", Uint8Array.from([255])],
    ["every byte value", base64(everyByte), everyByte],
    ["every byte value, shifted by one", base64(everyByte.subarray(1)), everyByte.subarray(1)],
    ["a long text", base64(long), long],
  ])("%s", (_, text, bytes) => {
    // The table decoder, as in a browser without Uint8Array.fromBase64 (and Node 20 has none).
    expect(decodeBase64(text)).toEqual(bytes);
  });

  it("uses the browser's own decoder where there is one", () => {
    const native = vi.fn(() => Uint8Array.from([1]));
    vi.stubGlobal("Uint8Array", Object.assign(class extends Uint8Array {}, { fromBase64: native }));
    try {
      expect(decodeBase64("AQ==")).toEqual(Uint8Array.from([1]));
      expect(native).toHaveBeenCalledWith("AQ==");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("byteBuffers", () => {
  it("names each byte member's buffer once, and nothing else, for the worker to move", () => {
    const shared = new Uint8Array(8);
    const own = Uint8Array.from([1, 2]);
    const events = [
      { event: "terminal-output", payload: { sessionId: "s", data: own } },
      { event: "two-views", payload: { head: shared.subarray(0, 4), tail: shared.subarray(4) } },
      { event: "plain", payload: { data: [1, 2], text: "x" } },
      { event: "empty", payload: null },
    ];
    expect(byteBuffers(events)).toEqual([own.buffer, shared.buffer]);
  });
});

describe("httpTransport events", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("hand listeners byte members as byte numbers, whatever way they travelled", async () => {
    const stream =
      "event: terminal-output\nbytes: data\ndata: " +
      JSON.stringify({ sessionId: "s", data: btoa(String.fromCharCode(0, 255, 7, 10)) }) +
      "\n\n" +
      "event: terminal-output\ndata: " +
      JSON.stringify({ sessionId: "s", data: [104, 105] }) +
      "\n\n";
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode(stream));
      },
    });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(body, { status: 200 })),
    );
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t", reconnectMs: 60000 });
    const payloads: unknown[] = [];
    const both = new Promise<void>((resolve) => {
      const stop = client.listen("terminal-output", ({ payload }) => {
        payloads.push(payload);
        if (payloads.length === 2) {
          stop();
          resolve();
        }
      });
    });
    await both;
    expect(payloads).toEqual([
      { sessionId: "s", data: Uint8Array.from([0, 255, 7, 10]) },
      { sessionId: "s", data: [104, 105] },
    ]);
    expect(Object.keys(payloads[0] as object)).toEqual(["sessionId", "data"]);
  });
});

describe("httpTransport calls", () => {
  afterEach(() => vi.unstubAllGlobals());

  const refused = { "Content-Type": "application/json", "X-Tavelorn-Refused": "1" };
  it.each([
    ["an answer", 200, { "Content-Type": "application/json" }, "42", { value: 42 }],
    ["a command's refusal in a 200 answer", 200, refused, '"path not found"', { error: "path not found" }],
    [
      "arguments the server could not read",
      400,
      { "Content-Type": "application/json" },
      '"not JSON"',
      { error: "not JSON" },
    ],
    [
      "a refused request",
      403,
      { "Content-Type": "text/plain" },
      "forbidden",
      { error: "the Tavelorn development server refused the call (HTTP 403)" },
    ],
  ])("tells %s apart", async (_name, status, headers, body, outcome) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(body, { status, headers })),
    );
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t" });
    const result = await client.invoke("cmd", {}).then(
      (value) => ({ value }),
      (error: unknown) => ({ error: error instanceof CommandError ? error.message : "not a CommandError" }),
    );
    expect(result).toEqual(outcome);
  });
});

describe("httpTransport byte answers", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const whole = new Uint8Array((1 << 20) + 4099).map((_, i) => (i * 7) & 255);
  /** Where two byte arrays first differ (-1 when they are equal); a deep comparison of megabytes is slow. */
  const firstDifference = (a: Uint8Array, b: Uint8Array) => {
    for (let i = 0; i < Math.max(a.length, b.length); i++) if (a[i] !== b[i]) return i;
    return -1;
  };
  const answer = (length: string | null, pieceSize: number) => {
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let at = 0; at < whole.length; at += pieceSize) controller.enqueue(whole.slice(at, at + pieceSize));
        controller.close();
      },
    });
    const headers: Record<string, string> = { "Content-Type": "application/octet-stream" };
    if (length !== null) headers["Content-Length"] = length;
    return new Response(body, { status: 200, headers });
  };

  it.each([
    ["its length told", String(whole.length), 256 << 10],
    ["a length told too short", String(whole.length - 1000), 100_000],
    ["a length told too long", String(whole.length + 5), 300_000],
    ["no length", null, 64 << 10],
    ["a small length (read at once)", "10", 64 << 10],
  ])("come whole with %s", async (_name, length, pieceSize) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => answer(length, pieceSize)),
    );
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t" });
    const bytes = new Uint8Array((await client.invoke("cmd", {})) as ArrayBuffer);
    expect(bytes.length).toBe(whole.length);
    expect(firstDifference(bytes, whole)).toBe(-1);
  });

  it("let the page have its turn while a large one is read", async () => {
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 3));
    const order: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        setTimeout(() => order.push("other task"));
        return answer(String(whole.length), 32 << 10);
      }),
    );
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t" });
    await client.invoke("cmd", {});
    order.push("answered");
    expect(order).toEqual(["other task", "answered"]);
  });
});

describe("takeServeToken", () => {
  it("takes the token from the address once and keeps it for the tab", () => {
    sessionStorage.clear();
    history.replaceState(null, "", "/index.html?x=1#token=abc123");
    expect(takeServeToken(location, sessionStorage, history)).toBe("abc123");
    expect(location.hash).toBe("");
    expect(location.search).toBe("?x=1");
    // A reload has no token in the address any more, but the tab still has it.
    expect(takeServeToken(location, sessionStorage, history)).toBe("abc123");
  });

  it("finds nothing without a token", () => {
    sessionStorage.clear();
    history.replaceState(null, "", "/#other=1");
    expect(takeServeToken(location, sessionStorage, history)).toBeNull();
  });
});

describe("invoke and listen", () => {
  afterEach(() => {
    setTransport(null);
    delete window.__TAVELORN_IPC__;
  });

  it("use the channel the desktop host injected, and turn its error texts into CommandErrors", async () => {
    const calls: unknown[] = [];
    window.__TAVELORN_IPC__ = {
      transport: "webkit",
      invoke: (name, args) => {
        calls.push([name, args]);
        return name === "bad" ? Promise.reject("path not found") : Promise.resolve(42);
      },
      listen: vi.fn(() => () => {}),
    };
    await expect(invoke("good", { a: 1 })).resolves.toBe(42);
    await expect(invoke("bad")).rejects.toEqual(new CommandError("path not found"));
    expect(calls).toEqual([
      ["good", { a: 1 }],
      ["bad", {}],
    ]);
    listen("terminal-output", () => {});
    expect(window.__TAVELORN_IPC__.listen).toHaveBeenCalledWith("terminal-output", expect.any(Function));
  });

  it("say clearly when no native side can be reached", async () => {
    sessionStorage.clear();
    history.replaceState(null, "", "/");
    await expect(invoke("anything")).rejects.toThrow("Tavelorn's native side is not reachable from this page");
  });
});

describe("httpTransport event stream", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("lets the page have its turn while it works through output that has piled up", async () => {
    const chunks = Array.from({ length: 12 }, (_, i) => `event: tick\ndata: ${i}\n\n`);
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const chunk of chunks) controller.enqueue(new TextEncoder().encode(chunk));
      },
    });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(body, { status: 200 })),
    );
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t", reconnectMs: 60000 });
    const order: string[] = [];
    await new Promise<void>((resolve) => {
      const stop = client.listen("tick", ({ payload }) => {
        if (payload === 0) setTimeout(() => order.push("other task"));
        order.push(`event ${String(payload)}`);
        // Each event costs the page a few milliseconds, as drawing a program's output does.
        const until = performance.now() + 4;
        while (performance.now() < until);
        if (payload === chunks.length - 1) {
          stop();
          resolve();
        }
      });
    });
    expect(order.indexOf("other task")).toBeGreaterThan(0);
    expect(order.indexOf("other task")).toBeLessThan(order.length - 1);
  });

  it("opens the stream again after an attempt that failed and after a stream that ended", async () => {
    const attempts = [
      () => Promise.reject(new TypeError("Failed to fetch")),
      async () => new Response("nope", { status: 503 }),
      async () => new Response("event: tick\ndata: 1\n\n", { status: 200 }),
      async () => new Response("event: tick\ndata: 2\n\n", { status: 200 }),
    ];
    const fetch = vi.fn(() => (attempts.shift() ?? (() => new Promise<Response>(() => undefined)))());
    vi.stubGlobal("fetch", fetch);
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t", reconnectMs: 0 });
    const seen: unknown[] = [];
    const stop = client.listen("tick", ({ payload }) => seen.push(payload));
    await vi.waitFor(() => expect(seen).toEqual([1, 2]));
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(5));
    stop();
  });
});

describe("httpTransport event stream in a worker", () => {
  /** A worker that records what the page hands it; the test speaks for it. */
  class FakeWorker {
    static made: FakeWorker[] = [];
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: ((event: { preventDefault(): void }) => void) | null = null;
    posted: unknown[] = [];
    terminated = false;
    constructor() {
      FakeWorker.made.push(this);
    }
    postMessage(data: unknown) {
      this.posted.push(data);
    }
    terminate() {
      this.terminated = true;
    }
    say(data: unknown) {
      this.onmessage?.({ data });
    }
  }

  const sse = (text: string) =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode(text));
        },
      }),
      { status: 200 },
    );

  beforeEach(() => {
    FakeWorker.made = [];
    vi.stubGlobal("Worker", FakeWorker);
  });
  afterEach(() => vi.unstubAllGlobals());

  const answer = () =>
    new Response(JSON.stringify("pong"), { status: 200, headers: { "Content-Type": "application/json" } });
  const settle = new Map<string, (worker: FakeWorker) => void>([
    ["open", (worker) => worker.say("open")],
    ["down", (worker) => worker.say("down")],
    // the worker fails: the page opens the stream itself
    ["failed", (worker) => worker.onerror?.({ preventDefault: () => undefined })],
  ]);

  it.each([...settle.keys()])(
    "has the worker open the stream, and holds calls until it is open or could not open (%s)",
    async (how) => {
      const fetch = vi.fn(async (url: string) => (url.endsWith("/__events") ? sse("") : answer()));
      vi.stubGlobal("fetch", fetch);
      const client = httpTransport({ base: "http://127.0.0.1:1", token: "t", reconnectMs: 60000 });
      const stop = client.listen("tick", () => undefined);
      const worker = FakeWorker.made[0]!;
      worker.say("ready");
      expect(worker.posted).toEqual([{ url: "http://127.0.0.1:1/__events", token: "t", reconnectMs: 60000 }]);

      const call = client.invoke("ping", {});
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(fetch).not.toHaveBeenCalled();
      settle.get(how)!(worker);
      await expect(call).resolves.toBe("pong");
      const urls = fetch.mock.calls.map(([url]) => url);
      expect(urls).toEqual(
        how === "failed"
          ? ["http://127.0.0.1:1/__events", "http://127.0.0.1:1/__ipc/ping"]
          : ["http://127.0.0.1:1/__ipc/ping"],
      );
      stop();
      expect(worker.terminated).toBe(true);
    },
  );

  it("hands the page the worker's events, for the events listened to", () => {
    vi.stubGlobal("fetch", vi.fn());
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t", reconnectMs: 0 });
    const seen: unknown[] = [];
    const stop = client.listen("tick", ({ payload }) => seen.push(payload));
    const worker = FakeWorker.made[0]!;
    worker.say("ready");
    worker.say("open");
    worker.say([
      { event: "tick", payload: 1 },
      { event: "other", payload: 2 },
      { event: "tick", payload: 3 },
    ]);
    expect(seen).toEqual([1, 3]);
    stop();
  });

  it("reads the stream on the page when the worker cannot start", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => sse('event: tick\ndata: {"n":1}\n\n')),
    );
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t", reconnectMs: 60000 });
    const seen: unknown[] = [];
    const stop = client.listen("tick", ({ payload }) => seen.push(payload));
    FakeWorker.made[0]!.onerror?.({ preventDefault: () => undefined });
    await vi.waitFor(() => expect(seen).toEqual([{ n: 1 }]));
    stop();
  });
});
