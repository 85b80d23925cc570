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
// With --profile it also names the functions that took the most of the main thread while typing (a CPU
// profile of the last round), to see what a long task is made of.
//
//   node bench/typing.mjs [PROGRAM=build/test/tavelorn] [--keys N] [--rounds N] [--files N] [--profile]
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { launchChromium, mainTasks, makeHome, median, repo, startServer } from "./page.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [value] = args.splice(at, 2).slice(1);
  return Number(value);
};
const profiling = args.includes("--profile");
if (profiling) args.splice(args.indexOf("--profile"), 1);
const keys = option("--keys", 120);
const rounds = option("--rounds", 3);
const extraFiles = option("--files", 0);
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

let heaviest = [];
const { home, remove } = makeHome("tavelorn-typing-");
const folder = join(home, "exercises");
mkdirSync(folder);
writeFileSync(join(folder, "long.py"), longFile());
for (let i = 0; i < extraFiles; i++) {
  const sub = join(folder, `unit${String(Math.floor(i / 200)).padStart(3, "0")}`);
  if (i % 200 === 0) mkdirSync(sub);
  writeFileSync(join(sub, `exercise${i}.py`), `print(${i})\n`);
}

const server = await startServer(program, home);
const browser = await launchChromium();
try {
  const page = await browser.newPage({
    viewport: { width: 1280, height: 800 },
  });
  // The folder picker is the page's own prompt in a browser.
  page.on(
    "dialog",
    (dialog) =>
      void dialog.accept(dialog.type() === "prompt" ? folder : undefined),
  );
  const asked = [];
  page.on("request", (request) => {
    const at = request.url().indexOf("/__ipc/");
    if (at >= 0)
      asked.push({
        name: decodeURIComponent(request.url().slice(at + 7)),
        at: Date.now(),
      });
  });
  // Every message the page posts to a worker, with the worker's script and the time.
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
          channel.port1.onmessage = () =>
            window.__keyPaint.push(performance.now() - start);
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
  await page.goto(server.url);
  await page.locator(".window > .status-bar").waitFor({ timeout: 60_000 });
  await page.getByRole("button", { name: "Open Folder…" }).click();
  await page.locator('[role="treeitem"][data-relative="long.py"]').click();
  await page
    .locator('[data-editor-group="primary"] .tab.is-active .label', {
      hasText: "long.py",
    })
    .waitFor();
  const editor = page.locator('[data-editor-group="primary"] .monaco-editor');
  await editor.waitFor();
  await editor.click({ position: { x: 120, y: 24 } });
  // The middle of the file, at the end of a line, so every key edits a long document's middle.
  await page.keyboard.press("Control+Home");
  for (let i = 0; i < 25; i++) await page.keyboard.press("PageDown");
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.waitForTimeout(2000);
  const text = "total = total + describe(shape) * 2  # "
    .repeat(10)
    .slice(0, keys);
  const typing = [];
  const idle = [];
  const perKey = [];
  const keyPaint = [];
  // What was asked within the pause after a key (a save waits 500 ms, the syntax check 300 ms): on the
  // typing path. Requests of the explorer's one-second re-list are the folder's, not the typing's.
  const early = { saves: 0, checks: 0, other: {}, posts: {} };
  let largestGap = 0;
  const sleep = (ms) =>
    new Promise((done) => setTimeout(done, Math.max(0, ms)));
  for (let round = 0; round < rounds; round++) {
    await browser.startTracing(page, {
      categories: [
        "devtools.timeline",
        "disabled-by-default-devtools.timeline",
      ],
    });
    await sleep(keys * 50);
    const quiet = mainTasks(await browser.stopTracing());
    idle.push(quiet.longest);

    const profiler =
      profiling && round === rounds - 1
        ? await page.context().newCDPSession(page)
        : null;
    if (profiler) {
      await profiler.send("Profiler.enable");
      await profiler.send("Profiler.start");
    }
    const keyTimes = [];
    const firstAsked = asked.length;
    await browser.startTracing(page, {
      categories: [
        "devtools.timeline",
        "disabled-by-default-devtools.timeline",
      ],
    });
    await page.evaluate(() => window.__keyPaint.splice(0));
    for (const key of text) {
      const started = Date.now();
      await page.keyboard.type(key);
      keyTimes.push(Date.now());
      await sleep(50 - (Date.now() - started));
    }
    const busy = mainTasks(await browser.stopTracing());
    typing.push(busy.longest);
    perKey.push(Math.max(0, busy.busy - quiet.busy) / text.length);
    keyPaint.push(...(await page.evaluate(() => window.__keyPaint.splice(0))));
    if (profiler)
      heaviest = topFunctions((await profiler.send("Profiler.stop")).profile);
    keyTimes
      .slice(1)
      .forEach(
        (at, i) => (largestGap = Math.max(largestGap, at - keyTimes[i])),
      );
    const lastKeyBefore = (at) => keyTimes.filter((key) => key <= at).pop();
    const within = (at, pause) => {
      const key = lastKeyBefore(at);
      return (
        key !== undefined &&
        at - key < pause &&
        at <= keyTimes[keyTimes.length - 1] + pause
      );
    };
    for (const { name, at } of asked.slice(firstAsked)) {
      if (name === "write_local_file") early.saves += within(at, 450);
      else if (name !== "list_local_code_files" && within(at, 450))
        early.other[name] = (early.other[name] ?? 0) + 1;
    }
    const posts = await page.evaluate(() => window.__workerPosts.splice(0));
    early.checks += posts.filter(
      ({ script, at }) => script.includes("syntaxCheck") && within(at, 250),
    ).length;
    for (const { script, at } of posts.filter((post) => within(post.at, 450))) {
      const name = script
        .slice(script.lastIndexOf("/") + 1)
        .replace(/-[\w-]{8}\.(m?js)$/, ".$1");
      early.posts[name] = (early.posts[name] ?? 0) + 1;
    }
    await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
    await sleep(1500);
  }
  const percentile = (values, share) =>
    [...values].sort((a, b) => a - b)[
      Math.min(values.length - 1, Math.floor(values.length * share))
    ];
  const where = extraFiles
    ? `, folder of ${extraFiles + 1} files`
    : ", folder of one file";
  console.log(
    `typing, 5,000-line file   longest task  ${median(typing).toFixed(1)} ms (worst ${Math.max(...typing).toFixed(1)}) | ` +
      `idle page  ${median(idle).toFixed(1)} ms | ${keys} keys at 20/s, medians of ${rounds}`,
  );
  console.log(
    `per key                   key to paint ${median(keyPaint).toFixed(1)} ms (95th percentile ${percentile(keyPaint, 0.95).toFixed(1)}) | ` +
      `main thread ${median(perKey).toFixed(1)} ms beyond the idle page's${where}`,
  );
  console.log(
    `typing path               saves ${early.saves}, syntax checks ${early.checks} within their pause after a key; ` +
      `other commands then ${JSON.stringify(early.other)}, messages to workers ${JSON.stringify(early.posts)}; ` +
      `largest gap between keys ${largestGap} ms`,
  );
  if (heaviest.length)
    console.log(
      `main thread while typing, by self time:\n${heaviest.join("\n")}`,
    );
} finally {
  await browser.close();
  server.stop();
  remove();
}
