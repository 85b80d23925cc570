// Program output on the terminal's screen in the real workbench (`tavelorn --serve`, Debian's Chromium):
// `python3` prints 10 MB in the Terminal tab's shell, and the time runs from the Enter key (once the typed
// command is on the screen) to the last line drawn on the screen; beside it the longest main-thread task
// meanwhile, and the same program read by a raw pseudo-terminal reader (bench/pty_reader), alternating
// round by round.
//
//   node bench/terminal_view.mjs [PROGRAM=build/test/tavelorn] [--megabytes 10] [--rounds 3]
//                                [--pty-reader build/test/bench/pty_reader] [--profile FILE.cpuprofile]
//
// With --profile, the page's CPU profile of the last round is written to FILE (open it in Chromium's
// developer tools, or summarise it with bench/profile_summary.mjs).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { launchChromium, makeHome, median, numberOption, repo, startServer, withLongestTask } from "./page.mjs";

const args = process.argv.slice(2);
const megabytes = numberOption(args, "--megabytes", 10);
const rounds = numberOption(args, "--rounds", 3);
const readerAt = args.indexOf("--pty-reader");
const reader = resolve(readerAt >= 0 ? args.splice(readerAt, 2)[1] : join(repo, "build/test/bench/pty_reader"));
const profileAt = args.indexOf("--profile");
const profileFile = profileAt >= 0 ? resolve(args.splice(profileAt, 2)[1]) : null;
const program = resolve(args[0] ?? join(repo, "build/test/tavelorn"));

const lineLength = 100; // 99 characters and a line feed
const lines = Math.round((megabytes * 1e6) / lineLength);
/** The program's source: the lines, then a marker built at run time, so the echoed command never shows it. */
const source = (round) =>
  `import sys; sys.stdout.write(("${"x".repeat(lineLength - 1)}" + chr(10)) * ${lines}); ` +
  `print("END" + "-OF-ROUND-${round}")`;
const bytes = lines * lineLength;

const { home, remove } = makeHome("tavelorn-terminal-view-");
const folder = join(home, "exercises");
mkdirSync(folder);
const server = await startServer(program, home, { SHELL: "/bin/sh" });
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on("dialog", (dialog) => void dialog.accept(dialog.type() === "prompt" ? folder : undefined));
  await page.goto(server.url);
  await page.locator(".window > .status-bar").waitFor({ timeout: 60_000 });
  await page.getByRole("button", { name: "Open Folder…" }).click();
  await page.locator(".bottom-tab", { hasText: "Terminal" }).last().click();
  const terminal = page.getByRole("region", { name: "Local workspace terminal", exact: true });
  await terminal.locator(".xterm-rows").waitFor({ timeout: 30_000 });
  await page.waitForTimeout(1000); // the shell's prompt
  await terminal.click();

  const ours = [];
  const tasks = [];
  const anchor = [];
  for (let round = 0; round < rounds; round++) {
    await page.keyboard.type(`python3 -c '${source(round)}'`);
    // The command's echo is on the screen before the Enter key, so the time is the output's alone and not
    // that of the keys typed before it still on their way.
    await page.waitForFunction(
      (echo) =>
        document.querySelector('[aria-label="Local workspace terminal"] .xterm-rows')?.textContent?.includes(echo),
      `-OF-ROUND-${round}")'`,
      { timeout: 30_000 },
    );
    // Times the Enter key and the first frame whose screen shows the round's marker, in the page.
    await page.evaluate((marker) => {
      const rows = document.querySelector('[aria-label="Local workspace terminal"] .xterm-rows');
      window.__output = new Promise((done) => {
        window.addEventListener(
          "keydown",
          (event) => {
            const pressed = performance.now();
            const look = () => {
              if (rows.textContent.includes(marker)) done(performance.now() - pressed);
              else requestAnimationFrame(look);
            };
            if (event.key === "Enter") requestAnimationFrame(look);
          },
          { capture: true, once: true },
        );
      });
    }, `END-OF-ROUND-${round}`);
    const profiler = profileFile && round === rounds - 1 ? await page.context().newCDPSession(page) : null;
    if (profiler) {
      await profiler.send("Profiler.enable");
      await profiler.send("Profiler.setSamplingInterval", { interval: 200 });
      await profiler.send("Profiler.start");
    }
    const { result: ms, longestTask } = await withLongestTask(browser, page, async () => {
      await page.keyboard.press("Enter");
      return page.evaluate(() => window.__output);
    });
    if (profiler) {
      const { profile } = await profiler.send("Profiler.stop");
      writeFileSync(profileFile, JSON.stringify(profile));
      await profiler.detach();
    }
    ours.push(bytes / ms / 1e3);
    tasks.push(longestTask);
    const [read, seconds] = execFileSync(reader, ["python3", "-c", source(round)], { encoding: "utf8" })
      .trim()
      .split(/\s+/)
      .map(Number);
    if (read < bytes) throw new Error(`the pty reader received ${read} of ${bytes} bytes`);
    anchor.push(bytes / seconds / 1e6);
    await page.keyboard.type("clear");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(500);
  }
  const a = median(ours);
  const b = median(anchor);
  console.log(
    `terminal screen, ${megabytes} MB   page ${a.toFixed(1)} MB/s (longest task ${median(tasks).toFixed(0)} ms, ` +
      `worst ${Math.max(...tasks).toFixed(0)} ms) | raw pty reader ${b.toFixed(1)} MB/s | ratio ${(a / b).toFixed(2)} ` +
      `(medians of ${rounds}; budget 25 MB/s, tasks under 50 ms)`,
  );
} finally {
  await browser.close();
  server.stop();
  remove();
}
