import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export interface RunningServer {
  url: string;
  origin: string;
  port: number;
  token: string;
  stop(): Promise<void>;
}

/** Starts a native development server (by default the test harness) and waits for its address line. */
export async function startServer(executable = process.env.TAVELORN_SERVE_HARNESS): Promise<RunningServer> {
  if (!executable) throw new Error("TAVELORN_SERVE_HARNESS names no server to test (scripts/test sets it)");
  const home = mkdtempSync(join(tmpdir(), "tavelorn-e2e-"));
  const child: ChildProcess = spawn(executable, [], {
    env: { ...process.env, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data") },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  const line = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the server exited with ${code} before it was ready`)));
  });
  const match = /^tavelorn: serving on (http:\/\/127\.0\.0\.1:(\d+))\/#token=([0-9a-f]+)$/.exec(line);
  if (!match) throw new Error(`unexpected first line: ${line}`);
  return {
    url: `${match[1]}/#token=${match[3]}`,
    origin: match[1]!,
    port: Number(match[2]),
    token: match[3]!,
    async stop() {
      child.kill("SIGTERM");
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}
