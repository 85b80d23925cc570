// Typing into a 5,000-line Python file in the real workbench (`tavelorn --serve`, Debian's Chromium):
// the longest task of the page's main thread while a line is typed at 20 keys a second, from Chromium's
// performance timeline, beside the longest task while the same page sits idle for as long; and what the
// page asked of the program while keys came in faster than its pauses (saves, syntax checks): nothing
// but the keys' own work belongs on the typing path.
//
// Per key it also gives the time from the key to the next painted frame (median and 95th percentile, the
// frame after the key's handling, as the page sees it) and the main thread's busy time while typing less
// the idle page's, per key. With --files N the open folder also holds N small files in subfolders, so that
// typing shows whether it grows with the workbench (the explorer lists them all).
//
// The anchor is the interface's own build of the code editor alone on a page (bench/monaco, built here with
// the interface's build settings), the same file typed into the same way: the workbench's figures per key
// against the editor's own show what the workbench adds to each key. The two pages are open side by side
// (each in its own renderer, whose main thread alone is read from the timeline) and typed into in turn,
// round by round, so that a change in the machine's load meets both.
//
// With --profile it also names the functions that took the most of the main thread while typing (a CPU
// profile of the last round), to see what a long task is made of.
//
//   node bench/typing.mjs [PROGRAM=build/test/tavelorn] [--keys N] [--rounds N] [--files N] [--profile]
import { readFileSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, resolve } from "node:path";
import { buildAnchor, launchChromium, mainTasks, makeHome, median, numberOption, repo, startServer } from "./page.mjs";

const args = process.argv.slice(2);
const profiling = args.includes("--profile");
if (profiling) args.splice(args.indexOf("--profile"), 1);
const keys = numberOption(args, "--keys", 120);
const rounds = numberOption(args, "--rounds", 3);
const extraFiles = numberOption(args, "--files", 0);
const program = resolve(args[0] ?? join(repo, "build/test/tavelorn"));

/** A Python file of 5,000 lines: functions, classes, loops and strings, as a long exercise file is. */
function longFile() {
  const lines = [];
  for (let i = 0; lines.length < 5000; i++) {
    lines.push(
      `class Shape${i}:`,
      `    """A shape with a name and ${i} sides."""`,
      "",
      "    def __init__(self, name, sides):",
      "        self.name = name",
      `        self.sides = sides + ${i}`,
      "",
      "    def describe(self):",
      "        for side in range(self.sides):",
      `            print(f"{self.name}: side {side} of {self.sides}", side * ${i % 7})`,
      "        return self.sides",
      "",
    );
  }
  return lines.slice(0, 5000).join("\n") + "\n";
}

/** The functions with the most self time in a CPU profile, as "name (file:line) ms". */
function topFunctions(profile, count = 12) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  profile.samples.forEach((id, index) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || "(anonymous)"} (${url.slice(url.lastIndexOf("/") + 1)}:${lineNumber + 1})`;
    self.set(
      key,
      (self.get(key) ?? 0) + (profile.timeDeltas[index] ?? 0) / 1000,
    );
  });
  return [...self]
    .filter(
      ([key]) => !key.startsWith("(idle)") && !key.startsWith("(program)"),
    )
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([key, ms]) => `${ms.toFixed(0).padStart(6)} ms  ${key}`);
}

const sleep = (ms) => new Promise((done) => setTimeout(done, Math.max(0, ms)));
const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline"];


/** Serves a folder, and the long file as /long.py; resolves with its address and a stop function. */
async function serveAnchor(folder, text) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".ttf": "font/ttf" };
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    if (path === "/long.py") return response.end(text);
    try {
      const file = path === "/" ? "index.html" : path.slice(1);
      const body = readFileSync(join(folder, file));
      response.setHeader("content-type", types[extname(file)] ?? "application/octet-stream");
      response.end(body);
    } catch {
      response.statusCode = 404;
      response.end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}/`, stop: () => server.close() };
}

/** A page with the key-to-paint probe and a record of every message posted to a worker. */
async function newPage(browser) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => {
    // From each key to the frame painted after it: a message posted in the next animation frame runs
    // once that frame is drawn.
    window.__keyPaint = [];
    addEventListener(
      "keydown",
      (event) => {
        const start = event.timeStamp;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => window.__keyPaint.push(performance.now() - start);
          channel.port2.postMessage(null);
        });
      },
      true,
    );
    const Original = window.Worker;
    window.__workerPosts = [];
    window.Worker = class extends Original {
      constructor(url, options) {
        super(url, options);
        const script = String(url);
        const post = this.postMessage.bind(this);
        this.postMessage = (...rest) => {
          window.__workerPosts.push({ script, at: Date.now() });
          return post(...rest);
        };
      }
    };
  });
  return page;
}

/** The figures of one typed page, added to round by round. */
const newFigures = () => ({ typing: [], idle: [], perKey: [], keyPaint: [], largestGap: 0, heaviest: [] });

/**
 * The trace's events of the renderer that draws the page at `url` alone: the two typed pages are open side
 * by side, and the trace holds every renderer's main thread.
 */
function pageTrace(trace, url) {
  const { origin } = new URL(url);
  const events = JSON.parse(trace.toString()).traceEvents;
  const pids = new Set();
  for (const event of events) {
    const data = event.args?.data;
    if (event.name === "TracingStartedInBrowser") {
      for (const frame of data?.frames ?? []) if (frame.url?.startsWith(origin)) pids.add(frame.processId);
    } else if (event.name === "FrameCommittedInBrowser" && data?.url?.startsWith(origin)) {
      pids.add(data.processId);
    }
  }
  if (!pids.size) throw new Error(`the trace names no renderer of ${origin}`);
  return Buffer.from(JSON.stringify({ traceEvents: events.filter((event) => pids.has(event.pid)) }));
}

/**
 * Types `text` into the editor at 20 keys a second once, after as long a spell of the page sitting idle,
 * and adds the round's figures to `figures`; `afterRound` sees the round's key times. The editor already
 * has the keyboard, in the middle of the file at the start of an empty line.
 */
async function typeRound(browser, page, text, figures, { afterRound = () => {}, profile = false } = {}) {
  await page.bringToFront();
  await browser.startTracing(page, { categories });
  await sleep(text.length * 50);
  const quiet = mainTasks(pageTrace(await browser.stopTracing(), page.url()));
  figures.idle.push(quiet.longest);

  const profiler = profile ? await page.context().newCDPSession(page) : null;
  if (profiler) {
    await profiler.send("Profiler.enable");
    await profiler.send("Profiler.start");
  }
  const keyTimes = [];
  await browser.startTracing(page, { categories });
  await page.evaluate(() => window.__keyPaint.splice(0));
  for (const key of text) {
    const started = Date.now();
    await page.keyboard.type(key);
    keyTimes.push(Date.now());
    await sleep(50 - (Date.now() - started));
  }
  const busy = mainTasks(pageTrace(await browser.stopTracing(), page.url()));
  figures.typing.push(busy.longest);
  figures.perKey.push(Math.max(0, busy.busy - quiet.busy) / text.length);
  figures.keyPaint.push(...(await page.evaluate(() => window.__keyPaint.splice(0))));
  if (profiler) figures.heaviest = topFunctions((await profiler.send("Profiler.stop")).profile);
  keyTimes.slice(1).forEach((at, i) => (figures.largestGap = Math.max(figures.largestGap, at - keyTimes[i])));
  await afterRound(keyTimes);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Enter");
  await sleep(1500);
}

/** Puts the keyboard in the middle of the file, at the end of a line, on a new empty line. */
async function middleOfFile(page, editor) {
  await editor.click({ position: { x: 120, y: 24 } });
  await page.keyboard.press("Control+Home");
  for (let i = 0; i < 25; i++) await page.keyboard.press("PageDown");
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.waitForTimeout(2000);
}

const percentile = (values, share) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * share))];

const { home, remove } = makeHome("tavelorn-typing-");
const folder = join(home, "exercises");
mkdirSync(folder);
const source = longFile();
writeFileSync(join(folder, "long.py"), source);
// The extra files sit in one folder beside the long file, so that the long file stays in the first rows.
for (let i = 0; i < extraFiles; i++) {
  const sub = join(folder, "units", `unit${String(Math.floor(i / 200)).padStart(3, "0")}`);
  if (i % 200 === 0) mkdirSync(sub, { recursive: true });
  writeFileSync(join(sub, `exercise${i}.py`), `print(${i})\n`);
}

const text = "total = total + describe(shape) * 2  # ".repeat(10).slice(0, keys);
const anchor = await serveAnchor(await buildAnchor(join(home, "anchor")), source);
const server = await startServer(program, home);
const browser = await launchChromium();
try {
  // The editor alone.
  const alonePage = await newPage(browser);
  await alonePage.goto(anchor.url);
  await alonePage.waitForFunction(() => window.__editorShown === true, null, { timeout: 60_000 });
  const aloneEditor = alonePage.locator(".monaco-editor");
  await aloneEditor.waitFor();
  await middleOfFile(alonePage, aloneEditor);

  // The workbench, with the file open from a folder.
  const page = await newPage(browser);
  // The folder picker is the page's own prompt in a browser.
  page.on("dialog", (dialog) => void dialog.accept(dialog.type() === "prompt" ? folder : undefined));
  const asked = [];
  page.on("request", (request) => {
    const at = request.url().indexOf("/__ipc/");
    if (at >= 0) asked.push({ name: decodeURIComponent(request.url().slice(at + 7)), at: Date.now() });
  });
  await page.goto(server.url);
  await page.locator(".window > .status-bar").waitFor({ timeout: 60_000 });
  await page.getByRole("button", { name: "Open Folder…" }).click();
  // The explorer opens the first folder of each level: fold the extra files away.
  if (extraFiles) await page.locator('[role="treeitem"][data-relative="units"] .tree-twistie').click();
  await page.locator('[role="treeitem"][data-relative="long.py"]').click();
  await page.locator('[data-editor-group="primary"] .tab.is-active .label', { hasText: "long.py" }).waitFor();
  const editor = page.locator('[data-editor-group="primary"] .monaco-editor');
  await editor.waitFor();
  await middleOfFile(page, editor);
  // What was asked within the pause after a key (a save waits 500 ms, the syntax check 300 ms): on the
  // typing path. Requests of the explorer's one-second re-list are the folder's, not the typing's: they are
  // counted apart, over the time the keys were typed.
  const early = { saves: 0, checks: 0, relists: 0, other: {}, posts: {} };
  let firstAsked = asked.length;
  const afterRound = async (keyTimes) => {
    const lastKeyBefore = (at) => keyTimes.filter((key) => key <= at).pop();
    const within = (at, pause) => {
      const key = lastKeyBefore(at);
      return key !== undefined && at - key < pause && at <= keyTimes[keyTimes.length - 1] + pause;
    };
    for (const { name, at } of asked.slice(firstAsked)) {
      if (name === "write_local_file") early.saves += within(at, 450);
      else if (name === "list_local_code_files_stamped")
        early.relists += at >= keyTimes[0] && at <= keyTimes[keyTimes.length - 1] + 450;
      else if (within(at, 450))
        early.other[name] = (early.other[name] ?? 0) + 1;
    }
    const posts = await page.evaluate(() => window.__workerPosts.splice(0));
    early.checks += posts.filter(({ script, at }) => script.includes("syntaxCheck") && within(at, 250)).length;
    for (const { script, at } of posts.filter((post) => within(post.at, 450))) {
      const name = script.slice(script.lastIndexOf("/") + 1).replace(/-[\w-]{8}\.(m?js)$/, ".$1");
      early.posts[name] = (early.posts[name] ?? 0) + 1;
    }
    firstAsked = asked.length;
  };

  // The two pages are typed into in turn, round by round.
  const alone = newFigures();
  const workbench = newFigures();
  for (let round = 0; round < rounds; round++) {
    await typeRound(browser, alonePage, text, alone);
    await typeRound(browser, page, text, workbench, { afterRound, profile: profiling && round === rounds - 1 });
  }
  await alonePage.close();

  const where = extraFiles ? `folder of ${extraFiles + 1} files` : "folder of one file";
  const row = (name, figures) =>
    `${name.padEnd(26)}key to paint ${median(figures.keyPaint).toFixed(1)} ms (95th percentile ` +
    `${percentile(figures.keyPaint, 0.95).toFixed(1)}) | main thread ${median(figures.perKey).toFixed(1)} ms per key ` +
    `beyond the idle page's | longest task ${median(figures.typing).toFixed(1)} ms (worst ` +
    `${Math.max(...figures.typing).toFixed(1)}), idle page ${median(figures.idle).toFixed(1)} ms`;
  console.log(`typing ${keys} keys at 20/s into a 5,000-line file, medians of ${rounds} rounds`);
  console.log(row("code editor alone", alone));
  console.log(row("workbench", workbench) + `, ${where}`);
  const ratio = (pick) => (median(workbench[pick]) / median(alone[pick])).toFixed(2);
  console.log(`${"workbench / editor alone".padEnd(26)}key to paint ${ratio("keyPaint")}x | main thread per key ${ratio("perKey")}x`);
  console.log(
    `typing path               saves ${early.saves}, syntax checks ${early.checks} within their pause after a key; ` +
      `other commands then ${JSON.stringify(early.other)}, messages to workers ${JSON.stringify(early.posts)}; ` +
      `folder re-lists while typing ${early.relists} (${((rounds * text.length) / 20).toFixed(0)} s of keys); ` +
      `largest gap between keys ${Math.max(alone.largestGap, workbench.largestGap)} ms`,
  );
  if (workbench.heaviest.length) console.log(`main thread while typing, by self time:\n${workbench.heaviest.join("\n")}`);
  console.log(`load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  await browser.close();
  server.stop();
  anchor.stop();
  remove();
}
