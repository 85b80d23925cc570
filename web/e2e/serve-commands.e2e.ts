// The development server the browser tests start is the program's own start-up with a few test
// commands on top: the product's commands go through the HTTP transport, the router and the
// program's dispatcher, and their events come back over the event stream.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TerminalExitEvent } from "../src/base/nativeRecords";
import { deleteLocalEntry, readLocalFile, writeLocalFile } from "../src/host/files";
import { runProgram } from "../src/host/runs";
import { CommandError, httpTransport, invoke, listen, setTransport, type Unlisten } from "../src/host/runtime";
import { onTerminalExit, onTerminalOutput, spawnTerminal, writeTerminal } from "../src/host/terminals";
import { startServer, type RunningServer } from "./support/server";

let server: RunningServer;
let root: string;
let stopProbe: Unlisten | undefined;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "tavelorn-serve-commands-"));
  // A plain shell: the terminal test types into it.
  server = await startServer({ env: { SHELL: "/bin/sh" } });
  setTransport(httpTransport({ base: server.origin, token: server.token, reconnectMs: 50 }));
  // The event stream connects asynchronously: a test event, emitted until it arrives, shows it is open.
  // The probe's listener stays, so the stream stays open for the events of the tests.
  const connected = new Promise<void>((resolve) => {
    stopProbe = listen("serve-commands-probe", () => resolve());
  });
  const timer = setInterval(() => void invoke("test_emit", { event: "serve-commands-probe" }), 50);
  await connected.finally(() => clearInterval(timer));
});

afterAll(async () => {
  stopProbe?.();
  setTransport(null);
  await server?.stop();
  rmSync(root, { recursive: true, force: true });
});

const outcome = (call: Promise<unknown>) =>
  call.then(
    (value) => ({ value }),
    (error: unknown) => ({ error: error instanceof CommandError ? error.message : String(error) }),
  );

describe("product commands through the test harness", () => {
  it("keeps the page's order across the harness's own commands and the dispatcher's", async () => {
    // Sent all at once: the calls overtake each other on their connections, yet every one runs in
    // the order the page made it, whichever of the two tables holds its command.
    const answers = await Promise.all([
      outcome(writeLocalFile(root, "order.txt", "first")),
      outcome(invoke("test_record", { step: 1 })),
      outcome(readLocalFile(root, "order.txt")),
      outcome(writeLocalFile(root, "order.txt", "second")),
      outcome(invoke("test_record", { step: 2 })),
      outcome(readLocalFile(root, "order.txt")),
      outcome(deleteLocalEntry(root, "order.txt")),
      outcome(readLocalFile(root, "order.txt")),
      outcome(writeLocalFile(root, "../outside.txt", "x")),
      outcome(invoke("test_record", { step: 3 })),
    ]);
    expect(answers).toEqual([
      { value: undefined },
      { value: null },
      { value: "first" },
      { value: undefined },
      { value: null },
      { value: "second" },
      { value: undefined },
      { error: "cannot read file: No such file or directory (os error 2)" },
      { error: "path leaves the assigned folder" },
      { value: null },
    ]);
    await expect(invoke("test_recorded")).resolves.toEqual([{ step: 1 }, { step: 2 }, { step: 3 }]);
  });

  it.each([
    {
      what: "a program that fails after reading its input",
      source: "import sys\nline = input()\nprint(line[::-1])\nprint('no more', file=sys.stderr)\nsys.exit(4)\n",
      timeoutMs: 20_000,
      result: { kind: "runtime_error", stdout: "olleh\n", stderr: "no more", exit_code: 4, message: null },
    },
    {
      what: "a program that runs past its time limit",
      source: "while True:\n    pass\n",
      timeoutMs: 500,
      result: {
        kind: "timeout",
        stdout: "",
        stderr: "",
        exit_code: null,
        message: "The program was still running after 500ms and was stopped.",
      },
    },
  ])(
    "runs $what once and answers its result record",
    async ({ source, timeoutMs, result }) => {
      const ran = await runProgram({
        language: "python",
        entryFileName: "main.py",
        source,
        stdin: "hello\n",
        timeoutMs,
      });
      expect(ran).toEqual({ ...result, duration_ms: expect.any(Number) });
      expect(Object.keys(ran)).toEqual(["kind", "stdout", "stderr", "exit_code", "duration_ms", "message"]);
    },
    60_000,
  );

  it("streams a terminal's whole output before its exit event", async () => {
    const line = "0123456789\r\n";
    const lines = 20_000;
    let text = "";
    const decoder = new TextDecoder();
    const stops = await Promise.all([
      onTerminalOutput(({ sessionId, data }) => {
        if (sessionId === "bulk") text += decoder.decode(new Uint8Array(data), { stream: true });
      }),
    ]);
    // What the page had of the output when the exit arrived.
    const exited = new Promise<{ exit: TerminalExitEvent; lines: number }>((resolve) => {
      void onTerminalExit((exit) => {
        if (exit.sessionId === "bulk") resolve({ exit, lines: text.split(line).length - 1 });
      }).then((stop) => stops.push(stop));
    });

    await spawnTerminal("bulk", root, 80, 24);
    // Far more output than one batch of events; the typed line's echo is no whole output line.
    await writeTerminal("bulk", `yes 0123456789 | head -n ${lines}; exit 3\r`);
    const { exit, lines: seen } = await exited;
    for (const stop of stops) stop();

    expect(exit).toEqual({ sessionId: "bulk", exitCode: 3 });
    expect(seen).toBe(lines);
  }, 60_000);
});
