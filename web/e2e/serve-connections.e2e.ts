import { readdirSync, readFileSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startServer, type RunningServer } from "./support/server";

let server: RunningServer;

beforeAll(async () => {
  server = await startServer();
  // The program looks for Python and Java as it starts, through pipes of its own: the descriptors are
  // counted once that look has answered.
  await fetch(`http://127.0.0.1:${server.port}/__ipc/detect_toolchain`, {
    method: "POST",
    headers: { "X-Tavelorn-Token": server.token, "Content-Type": "application/json" },
    body: "{}",
  });
});
afterAll(() => server?.stop());

const descriptors = () => readdirSync(`/proc/${server.pid}/fd`).length;

/** The server's resident memory in bytes. */
function residentBytes(): number {
  const line = readFileSync(`/proc/${server.pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith("VmRSS:"));
  return Number(/(\d+)/.exec(line ?? "")?.[1] ?? 0) * 1024;
}

function open(): Promise<Socket> {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: "127.0.0.1", port: server.port }, () => resolve(socket));
    socket.once("error", reject);
  });
}

/** Sends `head` (and `body`) and gives back everything the server sent until it closed or went quiet. */
function exchange(socket: Socket, head: string, body = "", quietMs = 200): Promise<string> {
  return new Promise((resolve) => {
    let text = "";
    let timer = setTimeout(() => resolve(text), 5000);
    socket.on("data", (chunk: Buffer) => {
      text += chunk.toString("latin1");
      clearTimeout(timer);
      timer = setTimeout(() => resolve(text), quietMs);
    });
    socket.on("close", () => {
      clearTimeout(timer);
      resolve(text);
    });
    socket.on("error", () => undefined);
    socket.write(head + body);
  });
}

function callHead(headers: Record<string, string>, name = "test_echo"): string {
  const lines = Object.entries({ Host: `127.0.0.1:${server.port}`, ...headers }).map(([k, v]) => `${k}: ${v}\r\n`);
  return `POST /__ipc/${name} HTTP/1.1\r\n${lines.join("")}\r\n`;
}

const statusOf = (answer: string) => Number(/^HTTP\/1\.1 (\d+)/.exec(answer)?.[1] ?? 0);

async function settledDescriptors(expected: number): Promise<number> {
  const until = Date.now() + 5000;
  while (descriptors() !== expected && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
  return descriptors();
}

/** The count once it has held for half a second (a probe the start-up look ended may still be closing). */
async function steadyDescriptors(): Promise<number> {
  let count = descriptors();
  for (let held = 0, waited = 0; held < 500 && waited < 10_000; waited += 50) {
    await new Promise((r) => setTimeout(r, 50));
    const now = descriptors();
    held = now === count ? held + 50 : 0;
    count = now;
  }
  return count;
}

describe("development server connections", () => {
  it("keeps no descriptor for connections the client closed", async () => {
    const before = await steadyDescriptors();
    const body = JSON.stringify({ n: 1 });
    const head = callHead({
      "X-Tavelorn-Token": server.token,
      "Content-Length": String(body.length),
      Connection: "keep-alive",
    });
    for (let round = 0; round < 40; ++round) {
      await Promise.all(
        Array.from({ length: 50 }, async () => {
          const socket = await open();
          const answer = await exchange(socket, head, body, 50);
          expect(statusOf(answer)).toBe(200);
          socket.destroy();
        }),
      );
    }
    expect(await settledDescriptors(before)).toBe(before);
  });

  it("refuses a huge body with a wrong token, or one too large, without reading it", async () => {
    const cases: [string, Record<string, string>, number][] = [
      ["wrong token", { "X-Tavelorn-Token": "0".repeat(server.token.length) }, 403],
      ["no token", {}, 403],
      ["too large", { "X-Tavelorn-Token": server.token }, 413],
    ];
    for (const [what, headers, status] of cases) {
      const before = residentBytes();
      const socket = await open();
      const gigabyte = 1 << 30;
      const answer = exchange(socket, callHead({ ...headers, "Content-Length": String(gigabyte) }), "", 500);
      // Keep sending (up to 256 MiB) until the server has closed the connection.
      const chunk = Buffer.alloc(1 << 20, 0x61);
      let sent = 0;
      while (sent < 256 << 20 && !socket.destroyed && socket.writable) {
        if (!socket.write(chunk)) {
          await new Promise<void>((resolve) => {
            socket.once("drain", resolve);
            socket.once("close", resolve);
            setTimeout(resolve, 1000);
          });
        }
        sent += chunk.length;
      }
      expect(statusOf(await answer), what).toBe(status);
      expect(residentBytes() - before, what).toBeLessThan(32 << 20);
      socket.destroy();
    }
  });

  it("answers a Content-Length that is not a plain number, and goes on serving", async () => {
    for (const length of ["abc", "-5", "+5", "1e3", "99999999999999999999999", "2, 2"]) {
      const socket = await open();
      const answer = await exchange(
        socket,
        callHead({ "X-Tavelorn-Token": server.token, "Content-Length": length }),
        "{}",
      );
      expect(statusOf(answer), length).toBe(400);
      socket.destroy();
    }
    const socket = await open();
    const answer = await exchange(socket, callHead({ "X-Tavelorn-Token": server.token, "Content-Length": "2" }), "{}");
    expect(statusOf(answer)).toBe(200);
    socket.destroy();
  });

  it("holds 300 parallel calls in its listen backlog", async () => {
    // While the server is stopped, only connections its backlog holds get through the handshake.
    process.kill(server.pid, "SIGSTOP");
    let sockets: Socket[] = [];
    try {
      const connected = await Promise.allSettled(
        Array.from(
          { length: 300 },
          () =>
            new Promise<Socket>((resolve, reject) => {
              const socket = connect({ host: "127.0.0.1", port: server.port });
              sockets.push(socket);
              socket.once("connect", () => resolve(socket));
              socket.once("error", reject);
              setTimeout(() => reject(new Error("not connected in time")), 1000);
            }),
        ),
      );
      expect(connected.filter((c) => c.status === "fulfilled").length).toBe(300);
    } finally {
      process.kill(server.pid, "SIGCONT");
    }
    const body = "{}";
    const head = callHead({ "X-Tavelorn-Token": server.token, "Content-Length": "2" });
    const answers = await Promise.all(sockets.map((socket) => exchange(socket, head, body, 100)));
    expect(answers.map(statusOf)).toEqual(Array.from({ length: 300 }, () => 200));
    for (const socket of sockets) socket.destroy();
    sockets = [];
  });
});
