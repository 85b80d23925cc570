import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export interface RunningServer {
  url: string;
  origin: string;
  port: number;
  token: string;
  /** The private home of this run: config/, data/, cache/ and runtime/ live under it. */
  home: string;
  /** The server's process id, for looking at its descriptors and memory. */
  pid: number;
  /** Ends the server; its home goes with it unless it was given or `keepHome` is set. */
  stop(keepHome?: boolean): Promise<void>;
  /** Kills the server at once (SIGKILL), as a crash or a power cut would; its home stays. */
  crash(): Promise<void>;
}

export interface ServerOptions {
  /** The executable; by default the test harness of the development server. */
  executable?: string | undefined;
  args?: string[];
  /** Added to (or replacing) the inherited environment. */
  env?: Record<string, string>;
  /** Start over this home (e.g. to start the program again over the same offline cache); it is kept. */
  home?: string;
}

/** Starts a native development server and waits for its address line; every folder it keeps, its home
 * among them, is private. */
export async function startServer(options: ServerOptions = {}): Promise<RunningServer> {
  const executable = options.executable ?? process.env.TAVELORN_SERVE_HARNESS;
  if (!executable) throw new Error("no development server to start (scripts/test names it)");
  const ownHome = options.home === undefined;
  const home = options.home ?? mkdtempSync(join(tmpdir(), "tavelorn-e2e-"));
  const runtime = join(home, "runtime");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const child: ChildProcess = spawn(executable, options.args ?? [], {
    env: {
      ...process.env,
      // shells the program starts read no start files of the machine's (a version manager's set-up in
      // them can take seconds)
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: runtime,
      ...options.env,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let ending = false;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  // A server that ends by itself under a test says so: the test then sees only calls that cannot reach it.
  child.once("exit", (code, signal) => {
    if (!ending) console.error(`${executable} (pid ${child.pid}) ended by itself: exit code ${code}, signal ${signal}`);
  });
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
    home,
    pid: child.pid!,
    async crash() {
      ending = true;
      child.kill("SIGKILL");
      await exited;
    },
    async stop(keepHome = false) {
      ending = true;
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      if (ownHome && !keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

/** The real program, `tavelorn --serve`, from the build that scripts/test made; on a free port by default. */
export function startProgram(
  options: Omit<ServerOptions, "executable" | "args"> & { port?: number } = {},
): Promise<RunningServer> {
  const program = process.env.TAVELORN_PROGRAM;
  if (!program) throw new Error("TAVELORN_PROGRAM names no program to start (scripts/test sets it)");
  const { port = 0, ...rest } = options;
  return startServer({ ...rest, executable: program, args: ["--serve", "--port", String(port)] });
}
