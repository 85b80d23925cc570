// What the Chromium benchmarks share: the program's development server in a private home, Debian's
// Chromium driven by playwright-core from web/node_modules, and the main thread's tasks read from
// Chromium's performance timeline.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { chromium } = createRequire(join(repo, "web/package.json"))("playwright-core");

/** A fresh home folder (with a private runtime folder) for one benchmark run. */
export function makeHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(home, "runtime"), { recursive: true, mode: 0o700 });
  return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

/** Starts `tavelorn --serve` in `home`; resolves with the page's address and a stop function. */
export async function startServer(program, home, extraEnv = {}) {
  const child = spawn(program, ["--serve", "--port", "0"], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: join(home, "runtime"),
      ...extraEnv,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((done, failed) => {
    createInterface({ input: child.stdout }).once("line", done);
    child.once("exit", (code) => failed(new Error(`the program ended with ${code} before it served`)));
  });
  const match = /^tavelorn: serving on (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)$/.exec(line);
  if (!match) throw new Error(`unexpected first line: ${line}`);
  return { url: match[1], pid: child.pid, stop: () => child.kill("SIGTERM") };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.TAVELORN_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  });
}

const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline"];

/** Records the page's timeline while `action` runs; resolves with its result and the longest main-thread task (ms). */
export async function withLongestTask(browser, page, action) {
  await browser.startTracing(page, { categories });
  let result;
  let trace;
  try {
    result = await action();
  } finally {
    trace = await browser.stopTracing();
  }
  return { result, longestTask: longestTask(trace) };
}

/** The main-thread tasks (ms) of the page's renderer in a Chromium trace: the longest, and their sum. */
export function mainTasks(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const main = new Set(
    events
      .filter((event) => event.name === "thread_name" && event.args?.name === "CrRendererMain")
      .map((event) => `${event.pid}:${event.tid}`),
  );
  let longest = 0;
  let busy = 0;
  for (const event of events) {
    if (event.name !== "RunTask" || event.ph !== "X" || !main.has(`${event.pid}:${event.tid}`)) continue;
    longest = Math.max(longest, event.dur / 1000);
    busy += event.dur / 1000;
  }
  return { longest, busy };
}

/** The longest main-thread task (ms) of the page's renderer in a Chromium trace. */
export const longestTask = (trace) => mainTasks(trace).longest;

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Reads `--name N` from the arguments (removing it), or the fallback. */
export function numberOption(args, name, fallback) {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [value] = args.splice(at, 2).slice(1);
  return Number(value);
}

/** Builds the editor-alone page with the interface's own build settings; resolves with its folder. */
export async function buildAnchor(into) {
  const { build } = createRequire(join(repo, "web/package.json"))("vite");
  await build({
    configFile: join(repo, "web/vite.config.ts"),
    root: join(repo, "bench/monaco"),
    logLevel: "error",
    build: { outDir: into, emptyOutDir: true },
    // The page's packages are the interface's: resolve its imports as from the interface's own folder.
    plugins: [
      {
        name: "anchor-imports",
        resolveId(source, importer, options) {
          if (!importer?.startsWith(join(repo, "bench/monaco")) || source.startsWith(".")) return null;
          return this.resolve(source, join(repo, "web/src/main.tsx"), { ...options, skipSelf: true });
        },
      },
    ],
  });
  return into;
}
