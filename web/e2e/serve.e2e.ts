import { request } from "node:http";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CommandError, httpTransport, type Transport } from "../src/host/runtime";
import { launchBrowser } from "./support/browser";
import { startServer, type RunningServer } from "./support/server";

let server: RunningServer;
let client: Transport;

beforeAll(async () => {
  server = await startServer();
  client = httpTransport({ base: server.origin, token: server.token, reconnectMs: 50 });
});
afterAll(() => server?.stop());

/** A raw request, so that headers fetch would refuse to send (Host) can be set. */
function rawRequest(options: { host?: string; path: string; method?: string; headers?: Record<string, string> }) {
  return new Promise<number>((resolve, reject) => {
    const req = request(
      {
        host: options.host ?? "127.0.0.1",
        port: server.port,
        path: options.path,
        method: options.method ?? "GET",
        headers: options.headers,
      },
      (res) => {
        res.resume();
        resolve(res.statusCode ?? 0);
      },
    );
    req.on("error", reject);
    req.end();
  });
}

describe("development server wire protocol", () => {
  it("answers calls with JSON, raw bytes or the error text", async () => {
    await expect(client.invoke("plugin:app|version", {})).resolves.toBe("5.30.1");
    await expect(client.invoke("test_echo", { b: 1, a: [true, null] })).resolves.toEqual({ b: 1, a: [true, null] });
    const bytes = (await client.invoke("test_echo", new Uint8Array([0, 255, 7]))) as ArrayBuffer;
    expect([...new Uint8Array(bytes)]).toEqual([0, 255, 7]);
    await expect(client.invoke("test_fail", {})).rejects.toEqual(new CommandError("path not found"));
    await expect(client.invoke("no_such_command", {})).rejects.toThrow("Command no_such_command not found");
  });

  it("lets through only the bridge commands the window is granted", async () => {
    await expect(client.invoke("plugin:app|version", {})).resolves.toBe("5.30.1");
    for (const name of ["plugin:window|maximize", "plugin:os|hostname", "plugin:App|version", "plugin:app|version "]) {
      await expect(client.invoke(name, {})).rejects.toEqual(new CommandError(`Command ${name} not allowed by ACL`));
    }
  });

  it("keeps the page's call order even when calls overtake each other", async () => {
    await Promise.all(Array.from({ length: 40 }, (_, n) => client.invoke("test_record", { n })));
    const recorded = (await client.invoke("test_recorded", {})) as { n: number }[];
    expect(recorded.map((r) => r.n)).toEqual(Array.from({ length: 40 }, (_, n) => n));
  });

  it("streams native events to listeners", async () => {
    const arrived = new Promise((resolve) => {
      const stop = client.listen("test-event", ({ payload }) => {
        stop();
        resolve(payload);
      });
    });
    // The stream connects asynchronously: emit until the listener has it.
    const timer = setInterval(() => void client.invoke("test_emit", { payload: { line: "héllo" } }), 50);
    await expect(arrived).resolves.toEqual({ line: "héllo" });
    clearInterval(timer);
  });

  it("hands listeners an event's raw bytes as one byte array, as they were sent", async () => {
    const arrived = new Promise((resolve) => {
      const stop = client.listen("test-bytes", ({ payload }) => {
        stop();
        resolve(payload);
      });
    });
    const timer = setInterval(() => void client.invoke("test_emit_bytes", { bytes: [0, 255, 7, 10, 128] }), 50);
    const payload = await arrived;
    clearInterval(timer);
    expect(payload).toEqual({ sessionId: "s", data: new Uint8Array([0, 255, 7, 10, 128]) });
    expect(Object.keys(payload as object)).toEqual(["sessionId", "data"]);
  });

  it("refuses calls without the token, from other origins or for other host names", async () => {
    const call = "/__ipc/plugin%3Aapp%7Cversion";
    const host = `127.0.0.1:${server.port}`;
    const cases: [string, Record<string, string>, string?][] = [
      ["no token", { Host: host }],
      ["wrong token", { Host: host, "X-Tavelorn-Token": "0".repeat(server.token.length) }],
      ["other origin", { Host: host, "X-Tavelorn-Token": server.token, Origin: "http://evil.example" }],
      ["rebound host name", { Host: `evil.example:${server.port}`, "X-Tavelorn-Token": server.token }],
    ];
    for (const [what, headers] of cases) {
      expect(await rawRequest({ path: call, method: "POST", headers }), what).toBe(403);
    }
    expect(await rawRequest({ path: "/__events", headers: { Host: host } })).toBe(403);
    expect(
      await rawRequest({ path: call, method: "POST", headers: { Host: host, "X-Tavelorn-Token": server.token } }),
    ).toBe(200);
  });

  it("listens on 127.0.0.1 only", async () => {
    await expect(rawRequest({ host: "127.0.0.2", path: "/" })).rejects.toThrow(/ECONNREFUSED/);
    await expect(rawRequest({ host: "::1", path: "/" })).rejects.toThrow(/ECONNREFUSED|EADDRNOTAVAIL/);
  });
});

describe("the interface in Chromium", () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(() => browser?.close());

  it("loads from the server, calls the native side and receives its events", async () => {
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(server.url);
    // The page boots on the native side's answers: the test harness is the program's own start-up.
    await page.locator(".window > .status-bar").waitFor();
    await expect.poll(() => page.locator(".boot-failure").count()).toBe(0);
    // The token moved out of the address bar into the tab's session.
    await expect.poll(() => new URL(page.url()).hash).toBe("");

    const event = page.evaluate(async (token) => {
      const response = await fetch("/__events", { headers: { "X-Tavelorn-Token": token } });
      const reader = response.body!.pipeThrough(new TextDecoderStream()).getReader();
      let text = "";
      while (!text.includes("event: browser-event")) text += (await reader.read()).value ?? "";
      return text.slice(text.indexOf("event: browser-event"));
    }, server.token);
    const timer = setInterval(() => void client.invoke("test_emit", { event: "browser-event", payload: [1] }), 50);
    expect(await event).toMatch(/^event: browser-event\ndata: \[1\]\n/);
    clearInterval(timer);
    expect(errors).toEqual([]);
    await page.close();
  });
});
