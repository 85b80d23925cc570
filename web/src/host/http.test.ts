import { afterEach, describe, expect, it } from "vitest";
import { fetch } from "./http";
import { CommandError, setTransport } from "./runtime";

type Handler = (args: Record<string, unknown>) => unknown;

/** A host that answers the HTTP bridge from a table and records every call. */
function fakeHost(handlers: Record<string, Handler>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  setTransport({
    invoke: async (name, args) => {
      const record = args as Record<string, unknown>;
      calls.push({ name, args: record });
      const handler = handlers[name];
      if (!handler) throw `no handler for ${name}`;
      return handler(record);
    },
    listen: () => () => {},
  });
  return calls;
}

const head = (status: number, extra: Partial<Record<string, unknown>> = {}) => ({
  status,
  statusText: status === 200 ? "OK" : "Not Found",
  url: "http://127.0.0.1:3000/final",
  headers: [
    ["content-type", "application/json"],
    ["x-two", "a"],
    ["x-two", "b"],
  ],
  rid: 7,
  ...extra,
});

const bytes = (text: string) => new TextEncoder().encode(text).buffer;

afterEach(() => setTransport(null));

describe("fetch over the HTTP bridge", () => {
  it("sends the request as the bridge reads it and answers a Response", async () => {
    const calls = fakeHost({
      "plugin:http|fetch": () => 7,
      "plugin:http|fetch_send": () => head(200),
      "plugin:http|fetch_read_body": () => bytes('{"ok":true}'),
    });
    const response = await fetch("http://127.0.0.1:3000/api/x", {
      method: "POST",
      headers: { Authorization: "Bearer t", "X-Client": "desktop" },
      body: "hé",
    });
    expect(calls.map((c) => c.name)).toEqual([
      "plugin:http|fetch",
      "plugin:http|fetch_send",
      "plugin:http|fetch_read_body",
    ]);
    expect(calls[0]!.args).toEqual({
      clientConfig: {
        method: "POST",
        url: "http://127.0.0.1:3000/api/x",
        headers: [
          ["authorization", "Bearer t"],
          ["content-type", "text/plain;charset=UTF-8"],
          ["x-client", "desktop"],
        ],
        data: [104, 195, 169],
      },
    });
    expect(calls[1]!.args).toEqual({ rid: 7 });
    expect(response.status).toBe(200);
    expect(response.ok).toBe(true);
    expect(response.statusText).toBe("OK");
    expect(response.url).toBe("http://127.0.0.1:3000/final");
    expect(response.headers.get("x-two")).toBe("a, b");
    await expect(response.json()).resolves.toEqual({ ok: true });
  });

  it.each([
    ["bytes", new Uint8Array([1, 2, 3]), [1, 2, 3], null],
    ["a view into a larger buffer", new Uint8Array([9, 1, 2, 9]).subarray(1, 3), [1, 2], null],
    [
      "form fields",
      new URLSearchParams({ a: "1 2" }),
      [...new TextEncoder().encode("a=1+2")],
      "application/x-www-form-urlencoded;charset=UTF-8",
    ],
    ["no body", null, null, null],
  ])("encodes %s", async (_, body, data, type) => {
    const calls = fakeHost({
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => head(200),
      "plugin:http|fetch_read_body": () => new ArrayBuffer(0),
    });
    await fetch("http://localhost:3000/", { method: "PUT", body });
    const config = calls[0]!.args.clientConfig as { data: unknown; headers: [string, string][] };
    expect(config.data).toEqual(data);
    expect(new Headers(config.headers).get("content-type")).toBe(type);
  });

  it("resolves for any status, with no body where the status has none", async () => {
    for (const [status, body] of [
      [404, "missing"],
      [500, "broken"],
      [204, ""],
    ] as const) {
      fakeHost({
        "plugin:http|fetch": () => 1,
        "plugin:http|fetch_send": () => head(status),
        "plugin:http|fetch_read_body": () => bytes(body),
      });
      const response = await fetch("http://localhost:3000/");
      expect(response.status).toBe(status);
      expect(response.ok).toBe(status < 300);
      await expect(response.text()).resolves.toBe(body);
    }
  });

  it("keeps an unusual status and drops a header the platform cannot hold", async () => {
    fakeHost({
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () =>
        head(199, {
          statusText: "Bad\r\nText",
          headers: [
            ["x-ok", "1"],
            ["x-bad", "a\u0100"],
          ],
        }),
      "plugin:http|fetch_read_body": () => [104, 105],
    });
    const response = await fetch("http://localhost:3000/");
    expect(response.status).toBe(199);
    expect(response.ok).toBe(false);
    expect(response.headers.get("x-ok")).toBe("1");
    expect(response.headers.has("x-bad")).toBe(false);
    await expect(response.text()).resolves.toBe("hi");
  });

  it("rejects with the host's text when the request cannot be sent", async () => {
    fakeHost({
      "plugin:http|fetch": () => {
        throw "url not allowed on the configured scope: http://example.org/";
      },
    });
    await expect(fetch("http://example.org/")).rejects.toEqual(
      new CommandError("url not allowed on the configured scope: http://example.org/"),
    );
  });

  it("cancels the request when the signal aborts, and rejects with the signal's reason", async () => {
    let release!: (value: unknown) => void;
    const calls = fakeHost({
      "plugin:http|fetch": () => 3,
      "plugin:http|fetch_send": () =>
        new Promise((_, reject) => {
          release = reject;
        }),
      "plugin:http|fetch_cancel": () => {
        release("Request cancelled");
        return null;
      },
    });
    const controller = new AbortController();
    const pending = fetch("http://localhost:3000/slow", { signal: controller.signal });
    await new Promise((resolve) => setTimeout(resolve, 0));
    controller.abort(new DOMException("stop", "AbortError"));
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "stop" });
    expect(calls.map((c) => c.name)).toContain("plugin:http|fetch_cancel");
    expect(calls.find((c) => c.name === "plugin:http|fetch_cancel")!.args).toEqual({ rid: 3 });
  });

  it("sends nothing for a signal that is already aborted", async () => {
    const calls = fakeHost({});
    const controller = new AbortController();
    controller.abort();
    await expect(fetch("http://localhost:3000/", { signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(calls).toEqual([]);
  });
});
