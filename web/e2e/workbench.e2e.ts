import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { httpTransport } from "../src/host/runtime";
import { launchBrowser } from "./support/browser";
import { startProgram, type RunningServer } from "./support/server";
import { buildWorkbenchPage, workbenchBase } from "./fixtures/workbench/build";

// The interface's own page, built from the sources and served under the real program's origin, so every
// native call goes to the real program: files on disk, terminals, runs.
const repoRoot = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const screenshots = process.env.TAVELORN_SCREENSHOTS ?? join(repoRoot, "build/test/screenshots");
const contentTypes: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

let files: Map<string, string | Uint8Array>;
let browser: Browser;
const cleanups: (() => Promise<void> | void)[] = [];

beforeAll(async () => {
  [files, browser] = await Promise.all([buildWorkbenchPage(), launchBrowser()]);
}, 180_000);
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

interface Opened {
  page: Page;
  program: RunningServer;
  /** Every native command the page called, by name. */
  commands: string[];
}

/**
 * What the page is told about Python and Java. Asking the computer takes seconds and, on a busy machine,
 * longer than the boot's ten-second step limit; the runs themselves use the real tools all the same.
 */
const toolchain = {
  python: "python3",
  python_version: "Python 3",
  java: "java",
  java_version: 'openjdk version "17"',
  javac: "javac",
};

interface OpenOptions {
  /** Native commands answered with this failure text instead of by the program. */
  failing?: Record<string, string>;
  /** The text of every prompt the page shows (the folder picker in a browser). */
  folder?: string;
  /** "dark" unless given. */
  theme?: "dark" | "light";
  ready?: string;
}

async function openWorkbench(options: OpenOptions = {}): Promise<Opened> {
  const program = await startProgram();
  cleanups.push(() => program.stop());
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  cleanups.push(() => context.close());
  await context.addInitScript((theme) => window.localStorage.setItem("tavelorn.theme", theme), options.theme ?? "dark");
  const page = await context.newPage();
  const commands: string[] = [];
  await page.route(`${program.origin}${workbenchBase}**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const body = files.get(path);
    if (body === undefined) return route.fulfill({ status: 404 });
    return route.fulfill({
      body: Buffer.from(body),
      contentType: contentTypes[extname(path)] ?? "application/octet-stream",
    });
  });
  await page.route(`${program.origin}/__ipc/**`, async (route) => {
    const url = new URL(route.request().url());
    const name = decodeURIComponent(url.pathname.slice("/__ipc/".length));
    commands.push(name);
    const failure = options.failing?.[name];
    if (failure === undefined && name !== "detect_toolchain") return route.continue();
    // The program answers each page's calls in their order, so the call still reaches it, as a cheap one.
    await route.fetch({ url: `${program.origin}/__ipc/${encodeURIComponent("plugin:app|version")}`, postData: "{}" });
    return failure === undefined ? route.fulfill({ json: toolchain }) : route.fulfill({ status: 400, json: failure });
  });
  page.on("dialog", (dialog) => void (options.folder ? dialog.accept(options.folder) : dialog.dismiss()));
  await page.goto(`${program.origin}${workbenchBase}index.html#token=${program.token}`);
  const ready = options.ready ?? "Version 5.30.1";
  await page
    .getByText(ready)
    .first()
    .waitFor({ timeout: 30_000 })
    .catch(async (error: unknown) => {
      const shown = await page.locator("body").innerText();
      throw new Error(`"${ready}" never showed; the page shows: ${shown}`, { cause: error });
    });
  return { page, program, commands };
}

function folderWith(entries: Record<string, string>): string {
  const folder = mkdtempSync(join(tmpdir(), "tavelorn-workbench-"));
  cleanups.push(() => rmSync(folder, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(entries)) writeFileSync(join(folder, name), text);
  return folder;
}

async function openFolderAndFile(page: Page, ...names: string[]) {
  await page.getByRole("button", { name: "Open Folder…" }).click();
  for (const name of names) {
    await page.locator(`[role="treeitem"][data-relative="${name}"]`).click();
    await page.getByRole("textbox", { name: `Editor for ${name}` }).waitFor();
  }
}

const editor = (page: Page, name: string) => page.getByRole("textbox", { name: `Editor for ${name}` });
const tab = (page: Page, name: string) => page.locator(".editor-tab", { hasText: name }).first();
const onDisk = (folder: string, name: string) => readFileSync(join(folder, name), "utf8");

async function shot(page: Page, name: string) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, `workbench-${name}.png`) });
}

describe("saving as the user types", () => {
  it("saves 500 ms after the last keystroke, never during a burst, each file after its own last change", async () => {
    const folder = folderWith({ "a.py": "", "b.py": "" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "a.py", "b.py");
    // The page's time moves only when the test says so, however long each keystroke takes to deliver.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);

    await tab(page, "a.py").getByRole("tab").click();
    for (const key of "print(1)") {
      await editor(page, "a.py").pressSequentially(key);
      await page.clock.runFor(300);
    }
    expect(onDisk(folder, "a.py")).toBe("");
    await expect.poll(() => tab(page, "a.py").getAttribute("class")).toContain("is-dirty");

    // b changes 300 ms after a's last keystroke: a is due 200 ms later, b 500 ms after its own change.
    await tab(page, "b.py").getByRole("tab").click();
    await editor(page, "b.py").press("x");
    await page.clock.runFor(200);
    await expect.poll(() => onDisk(folder, "a.py")).toBe("print(1)");
    expect(onDisk(folder, "b.py")).toBe("");
    await page.clock.runFor(300);
    await expect.poll(() => onDisk(folder, "b.py")).toBe("x");
    await expect.poll(() => tab(page, "b.py").getAttribute("class")).not.toContain("is-dirty");
    await shot(page, "typing-dark");
  });

  it("keeps a file unsaved and shows the failure when its save fails, and loses nothing reported saved", async () => {
    const folder = folderWith({ "keep.py": "" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "keep.py");
    await editor(page, "keep.py").fill("saved = 1\n");
    await expect.poll(() => onDisk(folder, "keep.py"), { timeout: 5000 }).toBe("saved = 1\n");
    await expect.poll(() => tab(page, "keep.py").getAttribute("class")).not.toContain("is-dirty");

    const saved = readFileSync(join(folder, "keep.py"), "utf8");
    rmSync(folder, { recursive: true, force: true });
    await editor(page, "keep.py").fill("saved = 1\nlost = 2\n");
    await page.getByRole("alert").filter({ hasText: "Could not save keep.py" }).waitFor({ timeout: 5000 });
    expect(await tab(page, "keep.py").getAttribute("class")).toContain("is-dirty");
    await shot(page, "save-failure-dark");

    // The folder comes back as it was when the last save was reported: the reload reads exactly that.
    mkdirSync(folder);
    writeFileSync(join(folder, "keep.py"), saved);
    await page.reload();
    await page.getByText("Version 5.30.1").waitFor();
    await page.locator('[role="treeitem"][data-relative="keep.py"]').click();
    await expect.poll(() => editor(page, "keep.py").inputValue()).toBe("saved = 1\n");
  });

  it("writes the last keystroke when a tab with a pending save is closed", async () => {
    const folder = folderWith({ "close.py": "" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "close.py");
    await editor(page, "close.py").pressSequentially("last");
    await page.getByRole("button", { name: "Close close.py" }).click();
    await expect.poll(() => onDisk(folder, "close.py")).toBe("last");
    expect(await page.locator(".editor-tab").count()).toBe(0);
  });
});

describe("the local folder", () => {
  it("lists a file added on disk by another program within the re-list", async () => {
    const folder = folderWith({ "main.py": "" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page);
    await page.locator('[role="treeitem"][data-relative="main.py"]').waitFor();
    writeFileSync(join(folder, "added.py"), "print('new')\n");
    await page.locator('[role="treeitem"][data-relative="added.py"]').waitFor({ timeout: 2500 });
  });
});

describe("runs", () => {
  it.each([
    { name: "hello.py", text: 'print("Hello from Python")\n', output: "Hello from Python" },
    {
      name: "Hello.java",
      text: 'public class Hello {\n    public static void main(String[] a) {\n        System.out.println("Hello from Java");\n    }\n}\n',
      output: "Hello from Java",
    },
  ])("types the command line of $name into the local terminal", async ({ name, text, output }) => {
    const folder = folderWith({ [name]: text });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, name);
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await expect
      .poll(() => page.getByLabel("Terminal output", { exact: true }).textContent(), { timeout: 30_000 })
      .toContain(output);
  });
});

/** Writes rows into the program's offline cache through its SQL bridge. */
async function intoCache(program: RunningServer, statements: [string, unknown[]][]) {
  const bridge = httpTransport({ base: program.origin, token: program.token });
  await bridge.invoke("plugin:sql|load", { db: "sqlite:tavelorn.db" });
  for (const [query, values] of statements) {
    await bridge.invoke("plugin:sql|execute", { db: "sqlite:tavelorn.db", query, values });
  }
}

describe("runs of online workspace files", () => {
  it.each([
    {
      name: "ask.py",
      language: "python",
      text: 'name = input("Name? ")\nprint("Hi " + name)\n',
      input: "Ada",
      output: "Hi Ada",
    },
    {
      name: "Main.java",
      language: "java",
      text: 'public class Main {\n    public static void main(String[] a) {\n        System.out.println("Java says hi");\n    }\n}\n',
      input: null,
      output: "Java says hi",
    },
  ])("runs $name from its editor text in the Web Terminal", async ({ name, language, text, input, output }) => {
    const { page, program } = await openWorkbench();
    await intoCache(program, [
      [
        "INSERT INTO account (id, email, name, role, last_synced_at) VALUES ('u1', 'ada@example.test', 'Ada', 'student', NULL)",
        [],
      ],
      [
        "INSERT INTO project_cache (id, name, created_at, updated_at) VALUES ('p1', 'Practice', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
        [],
      ],
      [
        "INSERT INTO project_node (id, project_id, parent_id, type, name, content, language, sort_order) VALUES ('n1', 'p1', NULL, 'file', $1, $2, $3, 0)",
        [name, text, language],
      ],
    ]);
    await page.reload();
    await page.getByText("Version 5.30.1").waitFor();
    await page.getByRole("button", { name: "Online" }).click();
    const node = page.locator('[data-project-node-id="n1"] .tree-row-main');
    await node.click();
    await editor(page, name).waitFor();
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const terminal = page.getByLabel("Web Terminal output", { exact: true });
    if (input !== null) {
      await expect.poll(() => terminal.textContent(), { timeout: 30_000 }).toContain("Name?");
      await page.getByLabel("Web Terminal input", { exact: true }).fill(input);
      await page.getByLabel("Web Terminal input", { exact: true }).press("Enter");
    }
    await expect.poll(() => terminal.textContent(), { timeout: 30_000 }).toContain(output);
    await shot(page, `web-terminal-${language}-dark`);
  });
});

describe("boot", () => {
  it("shows the failure screen of a failing step and still shows the window", async () => {
    const { page, commands } = await openWorkbench({
      failing: { detect_toolchain: "the toolchain could not be asked" },
      ready: "Tavelorn could not start",
    });
    expect(await page.locator(".boot-failure .notice.error").textContent()).toBe("the toolchain could not be asked");
    await expect.poll(() => commands.includes("show_main_window")).toBe(true);
    await shot(page, "boot-failure-dark");
  });

  it.each(["dark", "light"] as const)("shows the booted workbench in the %s theme", async (theme) => {
    const { page } = await openWorkbench({ theme });
    await shot(page, `booted-${theme}`);
    expect(existsSync(screenshots)).toBe(true);
  });
});
