// The explorers at real-world sizes in the real workbench (`tavelorn --serve`, Chromium, the fake teaching
// service): a local folder of 50,000 files and an online workspace of 100,000 items. Each figure is printed
// beside its budget: rows on screen after the listing's answer, the longest main-thread task, the page's
// elements, a click's answer, the page's time while the folder sits idle, and the workspace's sync.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, it } from "vitest";
import type { SeedProjectEntry } from "../fake-service/types";
import { startJourney, type Journey } from "../support/journey";

const files = Number(process.env.BENCH_FILES ?? 50_000);
const items = Number(process.env.BENCH_ITEMS ?? 100_000);
const ANA = "ana@example.com";

const report = (line: string) => process.stdout.write(`${line}\n`);
const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline"];

interface MainThread {
  longest: number;
  busy: number;
}

/** The page's main-thread tasks while `action` runs: the longest and their sum (ms). */
async function tasksDuring<T>(browser: Browser, page: Page, action: () => Promise<T>) {
  await browser.startTracing(page, { categories });
  let result: T;
  let trace: Buffer;
  try {
    result = await action();
  } finally {
    trace = await browser.stopTracing();
  }
  interface TraceEvent {
    name: string;
    ph: string;
    pid: number;
    tid: number;
    dur?: number;
    args?: { name?: string };
  }
  const events = (JSON.parse(trace.toString()) as { traceEvents: TraceEvent[] }).traceEvents;
  const main = new Set(
    events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`),
  );
  const tasks: MainThread = { longest: 0, busy: 0 };
  for (const event of events) {
    if (event.name !== "RunTask" || event.ph !== "X" || !main.has(`${event.pid}:${event.tid}`)) continue;
    tasks.longest = Math.max(tasks.longest, (event.dur ?? 0) / 1000);
    tasks.busy += (event.dur ?? 0) / 1000;
  }
  return { result: result!, tasks };
}

/** Resolves, in the page, with the time (performance.now) of the first frame in which `selector` matches. */
const firstFrameWith = (page: Page, selector: string) =>
  page.evaluate(
    (wanted) =>
      new Promise<number>((done) => {
        const look = () => (document.querySelector(wanted) ? done(performance.now()) : requestAnimationFrame(look));
        look();
      }),
    selector,
  );

/** From a press on the element to the first frame that shows `answered` (ms, in the page). */
async function clickAnswer(page: Page, target: string, answered: string) {
  const waiting = page.evaluate(
    ({ answered }) =>
      new Promise<number>((done) => {
        window.addEventListener(
          "pointerdown",
          () => {
            const pressed = performance.now();
            const look = () =>
              document.querySelector(answered) ? done(performance.now() - pressed) : requestAnimationFrame(look);
            look();
          },
          { capture: true, once: true },
        );
      }),
    { answered },
  );
  await page.locator(target).first().click();
  return waiting;
}

/** The functions with the most self time in a CPU profile, one a line. */
function topFunctions(profile: {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number } }[];
  samples?: number[];
  timeDeltas?: number[];
}) {
  const self = new Map<string, number>();
  const byId = new Map(profile.nodes.map((node) => [node.id, node.callFrame]));
  (profile.samples ?? []).forEach((id, index) => {
    const frame = byId.get(id)!;
    const key = `${frame.functionName || "(anonymous)"} ${frame.url.slice(frame.url.lastIndexOf("/") + 1)}:${frame.lineNumber + 1}:${frame.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas?.[index] ?? 0) / 1000);
  });
  return [...self]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 15)
    .map(([key, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${key}`)
    .join("\n");
}

const elements = (page: Page) => page.evaluate(() => document.getElementsByTagName("*").length);
const row = (label: string, figure: string, budget: string) =>
  report(`${label.padEnd(44)} ${figure.padEnd(16)} | ${budget}`);

let journey: Journey;
let scratch: string;

function hugeWorkspace(): SeedProjectEntry[] {
  const entries: SeedProjectEntry[] = [];
  const perFolder = Math.max(1, Math.round(items / 1000) - 1);
  for (let p = 0; entries.length < items; p++) {
    entries.push({ path: `part${p}`, type: "folder" });
    for (let s = 0; s < 9 && entries.length < items; s++) {
      entries.push({ path: `part${p}/step${s}`, type: "folder" });
      for (let f = 0; f < perFolder && entries.length < items; f++) {
        entries.push({ path: `part${p}/step${s}/task${f}.py`, content: `print(${f})\n` });
      }
    }
  }
  return entries;
}

beforeAll(async () => {
  // The service first: its port may be busy with another run's tests for a while.
  for (let attempt = 0; ; attempt++) {
    try {
      journey = await startJourney({
        seed: {
          accounts: [{ email: ANA, password: "secret1", name: "Ana", role: "student" }],
          projects: [{ owner: ANA, name: "Huge", files: hugeWorkspace() }],
        },
      });
      break;
    } catch (error) {
      if (attempt >= 240 || !String(error).includes("EADDRINUSE")) throw error;
      await new Promise((resolve) => setTimeout(resolve, 5000));
    }
  }
  scratch = mkdtempSync(join(tmpdir(), "tavelorn-explorers-bench-"));
  // 200 packages of 7 modules, as bench/listing.py makes them.
  const folder = join(scratch, "project");
  for (let i = 0; i < files; i++) {
    const at = join(folder, `pkg${i % 200}`, `mod${i % 7}`);
    if (i < 1400) mkdirSync(at, { recursive: true });
    writeFileSync(join(at, `file${i}${i % 3 ? ".py" : ".java"}`), "x");
  }
}, 600_000);

afterAll(async () => {
  await journey?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

it("a local folder of many files", async () => {
  const { page, browser } = journey;
  journey.answerDialogs(join(scratch, "project"));
  const firstRow = ".local-tree .tree-rows [data-relative]";
  // BENCH_PROFILE=1 prints the functions that take the page's time while opening and while idle.
  const profiler = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  await profiler?.send("Profiler.enable");
  await profiler?.send("Profiler.start");
  const { result: shownAt, tasks } = await tasksDuring(browser, page, async () => {
    const shown = firstFrameWith(page, firstRow);
    await page.getByRole("button", { name: "Open Folder…" }).click();
    const at = await shown;
    await page.waitForTimeout(3000); // what the opening does after the first rows
    return at;
  });
  if (profiler) report(`opening:\n${topFunctions((await profiler.send("Profiler.stop")).profile)}`);
  const answeredAt = await page.evaluate(
    () =>
      performance
        .getEntriesByType("resource")
        .filter((entry) => entry.name.includes("list_local_code_files"))
        .map((entry) => (entry as PerformanceResourceTiming).responseEnd)[0] ?? NaN,
  );
  const count = await elements(page);
  const click = await clickAnswer(
    page,
    '.local-tree [data-relative="pkg0/mod0"]',
    '.local-tree [data-relative="pkg0/mod0"].is-selected',
  );
  await profiler?.send("Profiler.start");
  const idle = await tasksDuring(browser, page, () => page.waitForTimeout(5000));
  if (profiler) report(`idle:\n${topFunctions((await profiler.send("Profiler.stop")).profile)}`);
  report(`\nlocal folder of ${files.toLocaleString("en")} files`);
  row("first rows after the listing's answer", `${(shownAt - answeredAt).toFixed(0)} ms`, "budget 1000 ms");
  row("longest main-thread task while opening", `${tasks.longest.toFixed(0)} ms`, "budget 100 ms");
  row("page elements", `${count}`, "budget 5000");
  row("a click on a folder answered", `${click.toFixed(0)} ms`, "budget 100 ms");
  row(
    "page time while idle (the re-list each second)",
    `${(idle.tasks.busy / 5).toFixed(1)} ms/s`,
    `longest task ${idle.tasks.longest.toFixed(0)} ms`,
  );
});

/** The longest task (ms) since the page loaded or since the last call, from the page's own long-task log. */
const longestTaskSeen = (page: Page) =>
  page.evaluate(() => {
    const seen = window as unknown as { __longest?: number };
    const longest = seen.__longest ?? 0;
    seen.__longest = 0;
    return longest;
  });

it("an online workspace of many items", async () => {
  const { page } = journey;
  // Minutes of a large sync are too long for a trace; the page notes its long tasks itself.
  await page.context().addInitScript(() => {
    new PerformanceObserver((list) => {
      const seen = window as unknown as { __longest?: number };
      for (const entry of list.getEntries()) seen.__longest = Math.max(seen.__longest ?? 0, entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  // Sign-in and the first sync: the workspace downloaded, written to the offline cache and read back.
  const profiler = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  await profiler?.send("Profiler.enable");
  await profiler?.send("Profiler.start");
  const synced = await (async () => {
    await journey.signIn(ANA);
    for (let tries = 0; tries < 1200; tries++) {
      const [counted] = await journey.cache<{ n: number }>("SELECT count(*) AS n FROM project_node");
      if ((counted?.n ?? 0) >= items) break;
      await page.waitForTimeout(250);
    }
    await page.waitForTimeout(3000);
    return { tasks: { longest: await longestTaskSeen(page) } };
  })();
  if (profiler) {
    const { profile } = await profiler.send("Profiler.stop");
    // BENCH_PROFILE_FILE keeps the whole profile, for the browser's performance tools.
    if (process.env.BENCH_PROFILE_FILE) writeFileSync(process.env.BENCH_PROFILE_FILE, JSON.stringify(profile));
    report(topFunctions(profile));
  }
  const firstRow = ".remote-workspace-explorer .tree-row[data-project-node-id]";
  const shown = firstFrameWith(page, firstRow);
  const started = await page.evaluate(() => performance.now());
  await page.getByRole("button", { name: "Workspaces", exact: true }).click();
  const ms = (await shown) - started;
  await page.waitForTimeout(3000);
  const tasks = { longest: await longestTaskSeen(page) };
  const count = await elements(page);
  const click = await clickAnswer(
    page,
    '.remote-workspace-explorer .tree-row[data-project-node-kind="folder"] .tree-row-main',
    '.remote-workspace-explorer .tree-row[data-project-node-kind="folder"] .tree-row-main[aria-expanded="false"]',
  );
  report(`\nonline workspace of ${items.toLocaleString("en")} items`);
  row("sign-in sync: longest main-thread task", `${synced.tasks.longest.toFixed(0)} ms`, "budget 100 ms");
  row("Workspaces shown after the press", `${ms.toFixed(0)} ms`, "budget 1000 ms");
  row("longest main-thread task while showing", `${tasks.longest.toFixed(0)} ms`, "budget 100 ms");
  row("page elements", `${count}`, "budget 5000");
  row("a click on a folder answered", `${click.toFixed(0)} ms`, "budget 100 ms");
});
