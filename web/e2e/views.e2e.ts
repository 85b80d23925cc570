// The editor group view, the document previews and the bottom panel in Chromium inside the real
// program's origin: previews read their bytes through the real native command from files made here, and
// the terminal is a real shell of the native side.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildFixture, serveFixture, type FixtureFiles } from "./support/fixturePage";
import { docx, linkParagraph, paragraph, pdf, rtf, styledParagraph, xlsx } from "../src/testing/testDocuments";
import { launchBrowser } from "./support/browser";
import { startProgram, type RunningServer } from "./support/server";

const repoRoot = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const screenshots = process.env.TAVELORN_SCREENSHOTS ?? join(repoRoot, "build/test/screenshots");
const base = "/__fixture/views/";

// The shipped page's policy: no eval, no inline script, workers only of our own.
const pagePolicy = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "connect-src 'self'",
  "worker-src 'self' blob:",
].join("; ");

let program: RunningServer;
let browser: Browser;
let files: FixtureFiles;
let scratch: string;
let lab: string;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "tavelorn-views-"));
  lab = join(scratch, "lab");
  mkdirSync(lab);
  const documents: Record<string, Uint8Array | string> = {
    "notes.txt": "\uFEFFFirst note\nSecond note\n",
    "report.pdf": pdf(["Results of week three", "Second page", "Third page"]),
    "long.pdf": pdf(Array.from({ length: 40 }, (_, i) => `Page text ${i + 1}`)),
    "report.docx": docx(
      [
        paragraph("Lab report: week 3"),
        styledParagraph("Evil", "window.hacked = 1"),
        paragraph('<img src=x onerror="window.hacked=2">'),
        linkParagraph("rIdLink", "the course page"),
        linkParagraph("rIdScript", "a script link"),
      ].join(""),
      { rIdLink: "https://example.org/course", rIdScript: "javascript:window.hacked=3" },
      "p.Evil => script:fresh",
    ),
    "marks.xlsx": xlsx([
      {
        name: "Marks",
        rows: [
          ["Name", "Due", "Points"],
          ["Ana", { date: 45366 }, 9.5],
        ],
      },
      { name: "Notes", rows: [["fine"]] },
    ]),
    "essay.rtf": rtf(["An essay in rich text", "Its second paragraph"]),
    "data.csv": 'id,name\n1,"Lovelace, Ada"\n2,Turing\n',
  };
  for (const [name, content] of Object.entries(documents)) writeFileSync(join(lab, name), content);
  // the shell starts in a home of its own, with a plain prompt and none of the machine's start files
  const home = join(scratch, "home");
  mkdirSync(home);
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  writeFileSync(join(home, ".profile"), "PS1='$ '\n");
  [files, program, browser] = await Promise.all([
    buildFixture("views", { base, shipped: true }),
    startProgram({ env: { HOME: home, SHELL: "/bin/bash", ENV: join(home, ".profile") } }),
    launchBrowser(),
  ]);
  mkdirSync(screenshots, { recursive: true });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

interface Opened {
  page: Page;
  /** Paths of the page's own files fetched so far. */
  requested: string[];
  errors: string[];
}

async function openFixture(query: Record<string, string>, viewport = { width: 1200, height: 800 }): Promise<Opened> {
  const page = await browser.newPage({ viewport });
  const requested: string[] = [];
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) errors.push(message.text());
  });
  await serveFixture(page, program.origin, base, files, {
    htmlHeaders: { "Content-Security-Policy": pagePolicy },
    onRequest: (path) => requested.push(path),
  });
  await page.goto(`${program.origin}${base}index.html?${new URLSearchParams(query).toString()}#token=${program.token}`);
  return { page, requested, errors };
}

const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshots, `views-${name}.png`) });

describe("document previews", () => {
  it("shows each kind's text, loading each reader only when its kind opens", async () => {
    const { page, requested, errors } = await openFixture({ root: lab, open: "notes.txt" });
    try {
      await expect.poll(() => page.locator(".text-file-preview").textContent()).toBe("First note\nSecond note\n");
      await expect.poll(() => page.locator(".file-preview-path").textContent()).toBe("Local file›lab›notes.txt");
      // the start and a text preview fetch none of the readers; each kind's first preview fetches its own
      expect(requested.filter((path) => /pdf|mammoth|rtf|excel|purify/i.test(path))).toEqual([]);
      let seen = requested.length;
      const newScripts = () => {
        const fresh = requested.slice(seen).filter((path) => /\.m?js$/.test(path));
        seen = requested.length;
        return fresh;
      };

      await page.evaluate(() => window.views.open("report.pdf"));
      const pages = page.getByRole("region", { name: "3 PDF pages" }).or(page.locator('[aria-label="3 PDF pages"]'));
      await pages.waitFor();
      await expect
        .poll(() => page.locator("canvas.pdf-preview-page").evaluateAll((all) => all.map((c) => c.ariaLabel)))
        .toEqual(["Page 1", "Page 2", "Page 3"]);
      // the first page is drawn: some of its pixels are dark text on the white page
      await expect
        .poll(() =>
          page
            .locator("canvas.pdf-preview-page")
            .first()
            .evaluate((canvas: HTMLCanvasElement) => {
              const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
              let dark = 0;
              for (let at = 0; at < data.length; at += 4) if (data[at]! < 100 && data[at + 3]! > 0) dark += 1;
              return dark;
            }),
        )
        .toBeGreaterThan(100);
      expect(newScripts().some((path) => /pdf\.worker/.test(path))).toBe(true);
      await shot(page, "pdf-dark");

      await page.evaluate(() => window.views.open("report.docx"));
      const article = page.locator("article.document-preview-page");
      await expect.poll(() => article.textContent()).toContain("Lab report: week 3");
      expect(newScripts().length).toBeGreaterThan(0);
      await expect.poll(() => article.locator("script, [onerror], [href^=javascript]").count()).toBe(0);
      await expect.poll(() => article.textContent()).not.toContain("window.hacked = 1");
      const address = page.url();
      await article.getByText("the course page").click();
      await article.getByText("a script link").click();
      await page.waitForTimeout(300);
      expect(page.url()).toBe(address);
      await expect.poll(() => page.evaluate(() => (window as { hacked?: number }).hacked)).toBeUndefined();
      await shot(page, "docx-dark");

      await page.evaluate(() => window.views.open("marks.xlsx"));
      await page.getByRole("tab", { name: "Marks", exact: true }).waitFor();
      const rows = () => page.locator(".spreadsheet-grid tr").allTextContents();
      await expect.poll(rows).toHaveLength(2);
      expect(newScripts().length).toBeGreaterThan(0);
      const [header, ana] = await rows();
      expect(header).toBe("1NameDuePoints");
      expect(ana).toMatch(/^2Ana.*15.*2024.*9\.5$/);
      await page.getByRole("tab", { name: "Notes" }).click();
      await expect.poll(rows).toEqual(["1fine"]);

      await page.evaluate(() => window.views.open("essay.rtf"));
      await expect
        .poll(() => page.locator("article.document-preview-page").textContent())
        .toContain("Its second paragraph");
      expect(newScripts().length).toBeGreaterThan(0);

      await page.evaluate(() => window.views.open("data.csv"));
      await expect.poll(rows).toEqual(["1idname", "21Lovelace, Ada", "32Turing"]);
      await shot(page, "csv-dark");
      expect(errors).toEqual([]);
    } finally {
      await page.close();
    }
  }, 120_000);

  it("draws PDF pages only near the view", async () => {
    const { page } = await openFixture({ root: lab, open: "long.pdf" });
    try {
      const canvases = page.locator("canvas.pdf-preview-page");
      await expect.poll(() => canvases.count(), { timeout: 15_000 }).toBe(40);
      const drawn = () => canvases.evaluateAll((all) => (all as HTMLCanvasElement[]).map((c) => c.width > 0));
      await expect.poll(async () => (await drawn())[0]).toBe(true);
      expect((await drawn())[39]).toBe(false);
      await canvases.nth(39).scrollIntoViewIfNeeded();
      await expect.poll(async () => (await drawn())[39]).toBe(true);
      await expect.poll(async () => (await drawn())[0]).toBe(false);
      expect((await drawn()).filter(Boolean).length).toBeLessThan(10);
      // every canvas keeps its laid-out size, drawn or not
      const sizes = await canvases.evaluateAll((all) => all.map((c) => `${c.clientWidth}x${c.clientHeight}`));
      expect(new Set(sizes)).toEqual(new Set(["826x1069"]));
    } finally {
      await page.close();
    }
  }, 120_000);

  it.each(["light", "dark"])(
    "looks right in the %s theme, narrow and wide",
    async (theme) => {
      for (const [width, name] of [
        [760, "narrow"],
        [1400, "wide"],
      ] as const) {
        const { page } = await openFixture({ root: lab, open: "marks.xlsx", theme }, { width, height: 760 });
        try {
          await page.getByRole("tab", { name: "Marks", exact: true }).waitFor();
          await shot(page, `xlsx-${theme}-${name}`);
          await page.evaluate(() => window.views.open("report.docx"));
          await page.locator("article.document-preview-page").waitFor();
          // The page is white paper in either theme, and its link reads on it (contrast at least 4.5 to 1).
          const contrastOnWhite = (link: HTMLElement) => {
            const linear = getComputedStyle(link)
              .color.match(/[\d.]+/g)!
              .slice(0, 3)
              .map((channel) => Number(channel) / 255)
              .map((value) => (value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4));
            const luminance = [0.2126, 0.7152, 0.0722].reduce((sum, weight, at) => sum + weight * linear[at]!, 0);
            return 1.05 / (luminance + 0.05);
          };
          await expect
            .poll(() => page.locator("article.document-preview-page a").first().evaluate(contrastOnWhite))
            .toBeGreaterThan(4.5);
          await shot(page, `docx-${theme}-${name}`);
        } finally {
          await page.close();
        }
      }
    },
    60_000,
  );
});

/** The terminal's screen as lines of text, from the emulator's rows. */
const screenLines = (page: Page) =>
  page.locator(".terminal-pane .xterm-rows > div").evaluateAll((rows) => rows.map((row) => row.textContent ?? ""));
const screenText = async (page: Page) => (await screenLines(page)).join("\n");

/** Types a command line into the focused terminal and presses Enter. */
async function run(page: Page, line: string) {
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

describe("terminal view over a real shell", () => {
  async function openShell(theme = "dark") {
    const opened = await openFixture({ root: lab, theme });
    await opened.page.locator(".terminal-pane .xterm-rows").waitFor();
    // the shell is ready once its prompt shows
    await expect.poll(() => screenText(opened.page), { timeout: 20_000 }).toContain("$");
    await opened.page.locator(".terminal-pane").click();
    return opened;
  }

  it("types into the shell and shows its answer; the window's size reaches the shell", async () => {
    const { page } = await openShell();
    try {
      await run(page, "echo round-$((40+2))-trip");
      await expect.poll(() => screenText(page), { timeout: 10_000 }).toContain("round-42-trip");
      await run(page, "clear; stty size");
      const size = async () => {
        const match = /^(\d+) (\d+)\s*$/m.exec(await screenText(page));
        return match ? [Number(match[1]), Number(match[2])] : null;
      };
      await expect.poll(size, { timeout: 10_000 }).not.toBeNull();
      const before = (await size())!;
      await expect.poll(() => page.locator(".terminal-pane .xterm-rows > div").count()).toBe(before[0]);

      // The emulator fits itself to the narrower pane and hands the shell its new size in the same step, so
      // once its screen is narrower, what is typed next reaches a shell of the new size.
      const screenWidth = () =>
        page.locator(".terminal-pane .xterm-screen").evaluate((screen) => screen.getBoundingClientRect().width);
      const wide = await screenWidth();
      await page.setViewportSize({ width: 760, height: 1000 });
      await expect.poll(screenWidth, { timeout: 10_000 }).toBeLessThan(wide);
      await run(page, "clear; stty size");
      // The screen is cleared before the new size is printed: only a size that differs from the first counts.
      const resized = async () => {
        const now = await size();
        return now && JSON.stringify(now) !== JSON.stringify(before) ? now : null;
      };
      await expect.poll(resized, { timeout: 10_000 }).not.toBeNull();
      const after = (await resized())!;
      expect(after[1]).toBeLessThan(before[1]!);
      await expect.poll(() => page.locator(".terminal-pane .xterm-rows > div").count()).toBe(after[0]);
      await shot(page, "terminal-dark");
    } finally {
      await page.close();
    }
  }, 120_000);

  it("takes 5 MB of output in order and stays responsive, then shows the exit code", async () => {
    const { page } = await openShell();
    try {
      // 700,000 numbered lines, about 4.9 MB, then a marker that the typed line itself does not show
      await run(page, "seq 1 700000; echo all-$((1+1))-done");
      const started = Date.now();
      let slowest = 0;
      while (!(await screenText(page)).includes("all-2-done") && Date.now() - started < 60_000) {
        const asked = Date.now();
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        slowest = Math.max(slowest, Date.now() - asked);
      }
      expect(await screenText(page)).toContain("all-2-done");
      // A frame asked for from here crosses the test process and the browser as well as the page: on a busy
      // machine that alone took 1.4 s. A page held by the output for its whole length takes far longer.
      expect(slowest).toBeLessThan(3000);
      const numbers = (await screenLines(page)).map((line) => line.trim()).filter((line) => /^\d+$/.test(line));
      expect(numbers.length).toBeGreaterThan(5);
      expect(numbers.at(-1)).toBe("700000");
      numbers.forEach((value, index) => index > 0 && expect(Number(value)).toBe(Number(numbers[index - 1]) + 1));

      await run(page, "exit 3");
      await expect.poll(() => screenText(page), { timeout: 10_000 }).toContain("[Process exited with code 3]");
      await shot(page, "terminal-exit-dark");
    } finally {
      await page.close();
    }
  }, 120_000);

  it("looks right in the light theme", async () => {
    const { page } = await openShell("light");
    try {
      await run(page, "printf '\\033[31mred\\033[0m plain\\n'");
      await expect.poll(() => screenText(page), { timeout: 10_000 }).toContain("red plain");
      await shot(page, "terminal-light");
    } finally {
      await page.close();
    }
  }, 120_000);
});

describe("program runs in the Web Terminal", () => {
  it("shows the banner without its control characters, takes the program's input and shows its exit", async () => {
    const { page } = await openFixture({
      root: lab,
      banner: "python3 evil\x1b]0;owned\x07\x1b[2J\r\nfake.py",
      program: 'name = input("Name? ")\nprint("Hi", name)\nraise SystemExit(4)\n',
    });
    try {
      await expect.poll(() => screenText(page), { timeout: 20_000 }).toContain("Name? ");
      expect((await screenLines(page))[0]).toBe("$ python3 evil]0;owned[2Jfake.py");
      expect(await page.title()).toBe("Views fixture");
      await page.locator(".terminal-pane").click();
      await run(page, "Ana");
      await expect.poll(() => screenText(page), { timeout: 10_000 }).toContain("Hi Ana");
      await expect.poll(() => screenText(page), { timeout: 10_000 }).toContain("[Process exited with code 4]");
      await expect.poll(() => page.evaluate(() => window.views.running.filter(Boolean).length)).toBe(1);
      await expect.poll(() => page.evaluate(() => window.views.running.at(-1))).toBe(false);
      await shot(page, "program-dark");
    } finally {
      await page.close();
    }
  }, 120_000);
});

describe("problems list", () => {
  it("lists the syntax problems and a press moves the cursor there", async () => {
    const { page } = await openFixture({ root: lab, source: "def greet(name):\n    print(name\n\ngreet('x')\n" });
    try {
      const rows = page.locator(".problem-row");
      await expect.poll(() => rows.count()).toBeGreaterThan(0);
      const where = (await rows.first().locator(".where").textContent())!;
      const [, line, column] = /^Ln (\d+), Col (\d+)$/.exec(where)!;
      await expect.poll(() => page.locator(".bottom-tab .badge").textContent()).toBe(String(await rows.count()));
      await rows.first().click();
      await expect.poll(() => page.getByTestId("cursor").textContent()).toBe(`${line}:${column}`);
      // The code editor takes the page's theme.
      await expect
        .poll(() =>
          page
            .locator(".monaco-editor")
            .first()
            .evaluate((editor) => editor.classList.contains("vs-dark")),
        )
        .toBe(true);
      await shot(page, "problems-dark");
    } finally {
      await page.close();
    }
  }, 120_000);
});
