import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError, httpTransport, invoke, listen, setTransport, takeServeToken } from "./runtime";
import { byteBuffers, eventGatherer, frameReader, gatherMs } from "./eventStream";

const encoder = new TextEncoder();

/** Byte arrays as one (of this realm: under jsdom the encoder's arrays are of another). */
function bytesOf(...parts: (string | Uint8Array | number[])[]): Uint8Array {
  const arrays = parts.map((part) => (typeof part === "string" ? encoder.encode(part) : Uint8Array.from(part)));
  const whole = new Uint8Array(arrays.reduce((size, part) => size + part.length, 0));
  let at = 0;
  for (const part of arrays) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

/** An event as the stream's frame, its byte members (in order) standing in the payload as their lengths. */
function frame(name: string, payload: unknown, bytes: Record<string, number[]> = {}): Uint8Array {
  const keys = Object.keys(bytes);
  const record = payload as Record<string, unknown>;
  for (const key of keys) record[key] = bytes[key]!.length;
  const json = encoder.encode(JSON.stringify(payload));
  const raw = keys.flatMap((key) => bytes[key]!);
  return bytesOf(`${name} ${json.length} ${raw.length}${keys.length ? ` ${keys.join(",")}` : ""}\n`, json, raw);
}

/** A stream's answer whose body comes in the given chunks, and ends. */
function streamOf(...chunks: Uint8Array[]): Response {
  return new Response(
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (const chunk of chunks) controller.enqueue(chunk);
        controller.close();
      },
    }),
    { status: 200 },
  );
}

describe("frameReader", () => {
  const output = frame("terminal-output", { sessionId: "s", data: 0 }, { data: [0, 255, 7, 10] });
  const two = frame("two", { head: 0, n: 1, tail: 0 }, { head: [1, 2], tail: [3] });
  const tick = frame("tick", 7);
  const outputEvent = { event: "terminal-output", payload: { sessionId: "s", data: [0, 255, 7, 10] } };
  const twoEvent = { event: "two", payload: { head: [1, 2], n: 1, tail: [3] } };
  const tickEvent = { event: "tick", payload: 7 };
  /** The events with their byte arrays as numbers, to compare across realms. */
  const plain = (events: unknown[]): unknown =>
    JSON.parse(JSON.stringify(events, (_, value: unknown) => (value instanceof Uint8Array ? [...value] : value)));

  it.each([
    ["one event", [tick], [tickEvent]],
    ["byte members, the payload's keys in their order", [output, two], [outputEvent, twoEvent]],
    ["a comment before and between", [bytesOf(":connected\n"), tick, bytesOf(":\n"), output], [tickEvent, outputEvent]],
    ["an event not listened to, bytes and all", [frame("other", { data: 0 }, { data: [10, 10] }), tick], [tickEvent]],
    ["a payload that is not JSON", [bytesOf("tick 3 0\n{x}"), tick], [tickEvent]],
    ["byte members that do not fit", [bytesOf('tick 10 1 data\n{"data":2}x'), tick], [tickEvent]],
    ["byte members of what is not an object", [bytesOf("tick 1 1 data\n1x"), tick], [tickEvent]],
  ])("reads %s", (_, frames, events) => {
    const read = frameReader((event) => event !== "other");
    expect(plain(read(bytesOf(...frames)))).toEqual(plain(events));
  });

  it("gives byte members that can be moved away whole, keeping none of what it has still to read", () => {
    const stream = bytesOf(output, tick, two, output);
    const read = frameReader(() => true);
    const given: unknown[] = [];
    // Cut within the first event's bytes, the third one's line and the last one's bytes.
    for (const [from, to] of [
      [0, output.length - 2],
      [output.length - 2, output.length + tick.length + 5],
      [output.length + tick.length + 5, stream.length - 3],
      [stream.length - 3, stream.length],
    ]) {
      const events = read(stream.slice(from, to));
      given.push(...(plain(events) as unknown[]));
      // As a worker moves them to the page: their buffers are gone from here.
      structuredClone(events, { transfer: byteBuffers(events) });
    }
    expect(given).toEqual(plain([outputEvent, tickEvent, twoEvent, outputEvent]));
  });

  it("reads frames cut anywhere across chunks", () => {
    const stream = bytesOf(output, tick, two);
    for (let cut = 0; cut <= stream.length; cut++) {
      const read = frameReader(() => true);
      const events = [...read(stream.subarray(0, cut)), ...read(stream.subarray(cut))];
      expect(plain(events), `cut at ${cut}`).toEqual(plain([outputEvent, tickEvent, twoEvent]));
    }
  });

  it("gathers a large frame from many chunks and gives it once it is whole", () => {
    const data = Array.from({ length: 200_000 }, (_, i) => i & 255);
    const stream = bytesOf(frame("terminal-output", { data: 0 }, { data }), tick);
    const read = frameReader(() => true);
    const given: unknown[][] = [];
    for (let at = 0; at < stream.length; at += 1000) given.push(read(stream.subarray(at, at + 1000)));
    expect(given.slice(0, -1).every((events) => events.length === 0)).toBe(true);
    expect(plain(given.at(-1)!)).toEqual(plain([{ event: "terminal-output", payload: { data } }, tickEvent]));
  });

  it.each([
    ["a line it cannot read", bytesOf("tick seven 0\n")],
    ["a line without end", bytesOf("x".repeat(5000))],
  ])("stops at %s", (_, chunk) => {
    expect(() => frameReader(() => true)(chunk)).toThrow();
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

describe("eventGatherer", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] }));
  afterEach(() => vi.useRealTimers());
  const events = (...numbers: number[]) => numbers.map((n) => ({ event: "e", payload: n }));
  function gatherer() {
    const sent: unknown[][] = [];
    return { sent, ...eventGatherer((batch) => sent.push(batch.map((e) => e.payload))) };
  }

  it("sends an event after a quiet spell at once, and the events close behind it together and in order", () => {
    const { sent, deliver } = gatherer();
    deliver(events(1));
    expect(sent).toEqual([[1]]);
    deliver(events(2));
    vi.advanceTimersByTime(1);
    deliver(events(3, 4));
    expect(sent).toEqual([[1]]);
    vi.advanceTimersByTime(gatherMs);
    expect(sent).toEqual([[1], [2, 3, 4]]);
    vi.advanceTimersByTime(gatherMs * 3);
    deliver(events(5));
    expect(sent).toEqual([[1], [2, 3, 4], [5]]);
  });

  it("sends what it holds when flushed, once", () => {
    const { sent, deliver, flush } = gatherer();
    deliver(events(1));
    deliver(events(2));
    flush();
    flush();
    vi.advanceTimersByTime(gatherMs * 3);
    expect(sent).toEqual([[1], [2]]);
  });
});

describe("httpTransport events", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("hand listeners byte members as byte numbers, whatever way they travelled", async () => {
    const stream = bytesOf(
      frame("terminal-output", { sessionId: "s", data: 0 }, { data: [0, 255, 7, 10] }),
      frame("terminal-output", { sessionId: "s", data: [104, 105] }),
    );
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => streamOf(stream)),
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
    const chunks = Array.from({ length: 12 }, (_, i) => frame("tick", i));
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => streamOf(...chunks)),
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
      async () => streamOf(frame("tick", 1)),
      async () => streamOf(frame("tick", 2)),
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
      const fetch = vi.fn(async (url: string) => (url.includes("/__events") ? streamOf() : answer()));
      vi.stubGlobal("fetch", fetch);
      const client = httpTransport({ base: "http://127.0.0.1:1", token: "t", reconnectMs: 60000 });
      const stop = client.listen("tick", () => undefined);
      const worker = FakeWorker.made[0]!;
      worker.say("ready");
      expect(worker.posted).toEqual([{ url: "http://127.0.0.1:1/__events?bytes=raw", token: "t", reconnectMs: 60000 }]);

      const call = client.invoke("ping", {});
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(fetch).not.toHaveBeenCalled();
      settle.get(how)!(worker);
      await expect(call).resolves.toBe("pong");
      const urls = fetch.mock.calls.map(([url]) => url);
      expect(urls).toEqual(
        how === "failed"
          ? ["http://127.0.0.1:1/__events?bytes=raw", "http://127.0.0.1:1/__ipc/ping"]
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
      vi.fn(async () => streamOf(frame("tick", { n: 1 }))),
    );
    const client = httpTransport({ base: "http://127.0.0.1:1", token: "t", reconnectMs: 60000 });
    const seen: unknown[] = [];
    const stop = client.listen("tick", ({ payload }) => seen.push(payload));
    FakeWorker.made[0]!.onerror?.({ preventDefault: () => undefined });
    await vi.waitFor(() => expect(seen).toEqual([{ n: 1 }]));
    stop();
  });
});
