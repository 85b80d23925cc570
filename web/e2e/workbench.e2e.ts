import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { httpTransport } from "../src/host/runtime";
import { launchBrowser } from "./support/browser";
import { editorShows, editorText, focusEditor, group, retype, tab, tabNames, typeLines } from "./support/editor";
import { treeItem } from "./support/localFolder";
import { chooseMenu } from "./support/menus";
import { startProgram, type RunningServer } from "./support/server";
import { screenText } from "./support/terminal";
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
  /** Native commands the program answers at once but whose answer reaches the page only once this settles. */
  late?: Record<string, Promise<void>>;
  /** The text of every prompt the page shows (the folder picker in a browser). */
  folder?: string;
  /** "dark" unless given. */
  theme?: "dark" | "light";
  /** 1280 by 800 unless given. */
  viewport?: { width: number; height: number };
  ready?: string;
}

async function openWorkbench(options: OpenOptions = {}): Promise<Opened> {
  const program = await startProgram();
  cleanups.push(() => program.stop());
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 1280, height: 800 } });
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
    const late = options.late?.[name];
    if (late) {
      const answer = await route.fetch();
      await late;
      return route.fulfill({ response: answer });
    }
    if (failure === undefined && name !== "detect_toolchain") return route.continue();
    // The program answers each page's calls in their order, so the call still reaches it, as a cheap one.
    await route.fetch({ url: `${program.origin}/__ipc/${encodeURIComponent("plugin:app|version")}`, postData: "{}" });
    return failure === undefined
      ? route.fulfill({ json: toolchain })
      : route.fulfill({ json: failure, headers: { "X-Tavelorn-Refused": "1" } });
  });
  page.on("dialog", (dialog) => void (options.folder ? dialog.accept(options.folder) : dialog.dismiss()));
  await page.goto(`${program.origin}${workbenchBase}index.html#token=${program.token}`);
  const ready = options.ready ? page.getByText(options.ready).first() : booted(page);
  await ready.waitFor({ timeout: 30_000 }).catch(async (error: unknown) => {
    const shown = await page.locator("body").innerText();
    throw new Error(`"${options.ready ?? "the workbench"}" never showed; the page shows: ${shown}`, { cause: error });
  });
  return { page, program, commands };
}

function folderWith(entries: Record<string, string>): string {
  const folder = mkdtempSync(join(tmpdir(), "tavelorn-workbench-"));
  cleanups.push(() => rmSync(folder, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(entries)) writeFileSync(join(folder, name), text);
  return folder;
}

/** The booted workbench: its window with the title bar and the status bar. */
const booted = (page: Page) => page.locator(".window > .status-bar");

/** Switches to the remote workspace through the title bar's workspace switcher. */
async function switchToRemote(page: Page, workspaceName: string) {
  await page.locator(".workspace-chip").click();
  await page.locator(".workspace-option", { hasText: workspaceName }).click();
}

const onDisk = (folder: string, name: string) => readFileSync(join(folder, name), "utf8");

async function openFolderAndFile(page: Page, ...names: string[]) {
  await page.getByRole("button", { name: "Open Folder…" }).click();
  for (const name of names) {
    await treeItem(page, name).click();
    await editorShows(page, name);
  }
}

async function shot(page: Page, name: string) {
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, `workbench-${name}.png`) });
}

describe("saving as the user types", () => {
  it("saves 500 ms after the last keystroke, never during a burst, each file after its own last change", async () => {
    const folder = folderWith({ "a.py": "", "b.py": "" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "a.py", "b.py");
    await tab(page, "a.py").click();
    await editorShows(page, "a.py");
    await focusEditor(page);
    // The page's time moves only when the test says so, however long each keystroke takes to deliver.
    await page.clock.install();
    // The editor times its own keystrokes through the page's performance entries, which the fake clock
    // does not keep: a missing entry counts as taking no time.
    await page.evaluate(() => {
      const entries = performance.getEntriesByName.bind(performance);
      performance.getEntriesByName = (name, type) => {
        const found = entries(name, type);
        return found.length > 0 ? found : [{ duration: 0 } as PerformanceEntry];
      };
    });
    await page.clock.pauseAt(Date.now() + 1000);

    for (const key of "x = 1 + 2") {
      await page.keyboard.type(key);
      await page.clock.runFor(300);
    }
    expect(onDisk(folder, "a.py")).toBe("");
    await expect.poll(() => tab(page, "a.py").getAttribute("class")).toContain("is-dirty");

    // b changes 400 ms after a's last keystroke (the editor draws b meanwhile): a is due 100 ms later, b 500 ms
    // after its own change.
    await tab(page, "b.py").click();
    await page.clock.runFor(100);
    await focusEditor(page);
    await page.keyboard.type("x");
    await page.clock.runFor(100);
    await expect.poll(() => onDisk(folder, "a.py")).toBe("x = 1 + 2");
    expect(onDisk(folder, "b.py")).toBe("");
    await page.clock.runFor(400);
    await expect.poll(() => onDisk(folder, "b.py")).toBe("x");
    await expect.poll(() => tab(page, "b.py").getAttribute("class")).not.toContain("is-dirty");
    await shot(page, "typing-dark");
  });

  it("keeps a file unsaved when its save fails, and loses nothing reported saved", async () => {
    const folder = folderWith({ "keep.py": "" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "keep.py");
    await retype(page, "saved = 1\n");
    await expect.poll(() => onDisk(folder, "keep.py")).toBe("saved = 1\n");
    await expect.poll(() => tab(page, "keep.py").getAttribute("class")).not.toContain("is-dirty");

    const saved = readFileSync(join(folder, "keep.py"), "utf8");
    rmSync(folder, { recursive: true, force: true });
    await retype(page, "saved = 1\nlost = 2\n");
    // The failed save leaves the file unsaved: the status bar shows the failure, never "Saved" again.
    await expect.poll(() => page.locator(".status-bar .save-failure").innerText()).toMatch(/^Not saved: /);
    await expect.poll(() => tab(page, "keep.py").getAttribute("class")).toContain("is-dirty");
    await shot(page, "save-failure-dark");

    // The folder comes back as it was when the last save was reported: the reload reads exactly that.
    mkdirSync(folder);
    writeFileSync(join(folder, "keep.py"), saved);
    await page.reload();
    await booted(page).waitFor();
    await treeItem(page, "keep.py").click();
    await editorShows(page, "keep.py");
    await expect.poll(() => editorText(page)).toBe("saved = 1\n");
    // The page is loaded twice: on a busy machine that alone can take most of the usual minute.
  }, 120_000);

  it("writes the last keystroke when a tab with a pending save is closed", async () => {
    const folder = folderWith({ "close.py": "" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "close.py");
    await focusEditor(page);
    await page.keyboard.type("last");
    await page.getByRole("button", { name: "Close close.py" }).click();
    await expect.poll(() => onDisk(folder, "close.py")).toBe("last");
    await expect.poll(() => page.locator(".tab-scroll .tab").count()).toBe(0);
  });
});

describe("split editors", () => {
  it("splits the file to the right into a focused group whose editor types and saves it", async () => {
    const folder = folderWith({ "both.py": "x = 1\n" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "both.py");
    await page.getByRole("button", { name: "Split editor right" }).click();
    const secondary = page.locator('[data-editor-group="secondary"]');
    await secondary.locator(".tab.is-active .label", { hasText: "both.py" }).waitFor();
    await expect.poll(() => secondary.getAttribute("class")).toContain("is-focused");

    await secondary.locator(".monaco-editor .native-edit-context, .monaco-editor textarea.inputarea").first().focus();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("y = 2");
    await expect.poll(() => onDisk(folder, "both.py")).toBe("x = 1\ny = 2");
    await expect
      .poll(() => group(page).locator(".editor-empty").textContent())
      .toBe("Open a file from the explorer, or split another editor into this pane.");
    await shot(page, "split-dark");
  });
});

describe("a preview beside tabs", () => {
  it("stays shown, its tab the only active one, when another tab of its group closes", async () => {
    const folder = folderWith({ "a.py": "a = 1\n", "b.py": "b = 2\n", "notes.txt": "read me\n" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "a.py", "b.py");
    await treeItem(page, "notes.txt").click();
    const active = page.locator(".tab-scroll .tab.is-active .label");
    await expect.poll(() => active.allTextContents()).toEqual(["notes.txt"]);
    await page.getByText("read me").first().waitFor();

    await page.getByRole("button", { name: "Close a.py" }).click();
    await expect.poll(() => page.locator(".tab-scroll .tab .label").allTextContents()).toEqual(["b.py", "notes.txt"]);
    await expect.poll(() => active.allTextContents()).toEqual(["notes.txt"]);
    await expect.poll(() => page.getByText("read me").first().isVisible()).toBe(true);
  });
});

describe("the local folder", () => {
  it("lists a file added on disk by another program within the re-list", async () => {
    const folder = folderWith({ "main.py": "" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page);
    await treeItem(page, "main.py").waitFor();
    writeFileSync(join(folder, "added.py"), "print('new')\n");
    // About a second here; a busy machine lists a folder more slowly, and the next re-list waits for the last.
    await treeItem(page, "added.py").waitFor({ timeout: 30_000 });
  });
});

describe("syntax problems", () => {
  it("lists the open file's problems from the checking worker, and a problem's row moves the cursor to it", async () => {
    const folder = folderWith({ "broken.py": "print('fine')\nif True\n    pass\n" });
    const { page } = await openWorkbench({ folder });
    const workers: string[] = [];
    page.on("worker", (worker) => workers.push(worker.url()));
    await openFolderAndFile(page, "broken.py");

    const problemsTab = page.locator(".bottom-tab", { hasText: "Problems" });
    await problemsTab.locator(".badge.has-errors").waitFor({ timeout: 10_000 });
    expect(workers.some((url) => url.includes("syntaxCheck"))).toBe(true);
    await problemsTab.click();
    const row = page.locator(".problem-row").first();
    await expect.poll(() => row.locator(".where").textContent()).toMatch(/^Ln 2, Col \d+$/);

    await row.click();
    await page.keyboard.type("#");
    await expect.poll(() => onDisk(folder, "broken.py").split("\n")[1]).toContain("#");
    // Mended, the list empties a pause after the last keystroke.
    await retype(page, "print('fine')\nif True:\n    pass\n");
    await problemsTab.locator(".badge.all-clear").waitFor({ timeout: 10_000 });
    await expect.poll(() => page.locator(".problem-row").count()).toBe(0);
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
    await expect.poll(() => screenText(page, "Local workspace terminal"), { timeout: 30_000 }).toContain(output);
  });

  it("types nothing into a program that waits for input, says why, and runs again once it has ended", async () => {
    const programStillRunning = "A program is still running in this terminal. Press Ctrl+C to stop it, then run again.";
    const folder = folderWith({ "greet.py": 'name = input("What is your name? ")\nprint(f"Hello, {name}!")\n' });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "greet.py");
    const run = page.getByRole("button", { name: "Run", exact: true });
    const screen = () => screenText(page, "Local workspace terminal");
    const count = async (text: string) => (await screen()).split(text).length - 1;
    await run.click();
    await expect.poll(screen, { timeout: 30_000 }).toContain("What is your name?");

    await run.click();
    await expect.poll(screen, { timeout: 10_000 }).toContain(programStillRunning);
    // The program still reads what the student types, and nothing else.
    await page.getByRole("region", { name: "Local workspace terminal", exact: true }).click();
    await page.keyboard.type("Ada");
    await page.keyboard.press("Enter");
    await expect.poll(screen, { timeout: 10_000 }).toContain("Hello, Ada!");
    expect(await count("Hello,")).toBe(1);

    await run.click();
    await expect.poll(() => count("What is your name?"), { timeout: 30_000 }).toBe(2);
    expect(await count(programStillRunning)).toBe(1);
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

/** Reads rows of the program's offline cache through its SQL bridge. */
async function fromCache<T>(program: RunningServer, query: string, values: unknown[] = []): Promise<T[]> {
  const bridge = httpTransport({ base: program.origin, token: program.token });
  await bridge.invoke("plugin:sql|load", { db: "sqlite:tavelorn.db" });
  return (await bridge.invoke("plugin:sql|select", { db: "sqlite:tavelorn.db", query, values })) as T[];
}

const signedInStudent: [string, unknown[]] = [
  "INSERT INTO account (id, email, name, role, last_synced_at) VALUES ('u1', 'ada@example.test', 'Ada', 'student', NULL)",
  [],
];

const instructions = JSON.stringify({
  type: "doc",
  content: [{ type: "paragraph", content: [{ type: "text", text: "Print the numbers one to three." }] }],
});

describe("files of the offline cache", () => {
  it("opens a workspace file and an assignment with its task, and saves the assignment's text in the cache", async () => {
    const { page, program } = await openWorkbench();
    await intoCache(program, [
      signedInStudent,
      [
        "INSERT INTO project_cache (id, name, created_at, updated_at) VALUES ('p1', 'Practice', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')",
        [],
      ],
      [
        "INSERT INTO project_node (id, project_id, parent_id, type, name, content, language, sort_order) VALUES ('n1', 'p1', NULL, 'file', 'notes.py', 'total = 0', 'python', 0)",
        [],
      ],
      [
        `INSERT INTO assignment (id, name, teacher_name, language, entry_file_name, instructions_json, starter_content,
           total_points, deadline_at, hard_cutoff, sort_order, folder_id, visible_tests_only, status, best_points,
           deadline_state, synced_at)
         VALUES ('a1', 'Counting', 'Ms Lovelace', 'python', 'count.py', $1, 'print("start here")', 10, NULL, 0, 0, NULL,
           1, 'in_progress', NULL, 'open', '2026-01-01T00:00:00.000Z')`,
        [instructions],
      ],
      [
        "INSERT INTO workspace_file (assignment_id, name, content, updated_at) VALUES ('a1', 'count.py', 'for n in range(3):', '2026-01-01T00:00:00.000Z')",
        [],
      ],
    ]);
    await page.reload();
    await booted(page).waitFor();
    await switchToRemote(page, "Ada's workspace");

    await page.locator('[data-project-node-id="n1"] .tree-row-main').click();
    await editorShows(page, "notes.py");
    await expect.poll(() => editorText(page)).toBe("total = 0");
    await expect
      .poll(() => group(page).locator(".breadcrumbs").textContent())
      .toBe("Online workspace›Practice›notes.py");

    // The saved working file, not the starter text; the task beside the editor.
    await page.locator('[title^="Counting — "]').click();
    await editorShows(page, "count.py");
    await expect.poll(() => editorText(page)).toBe("for n in range(3):");
    const task = page.locator(".editor-area > .side-card");
    await task.getByRole("heading", { name: "Counting" }).waitFor();
    await expect.poll(() => task.textContent()).toContain("Print the numbers one to three.");
    await expect.poll(() => task.textContent()).toContain("Ms Lovelace");
    await shot(page, "assignment-dark");
    await page.setViewportSize({ width: 1024, height: 700 });
    // The group left beside the task panel is narrow: it keeps its active tab whole in view beside its tools.
    const activeTabInView = () =>
      group(page)
        .locator(".tab.is-active")
        .evaluate((tab) => {
          const strip = tab.closest(".tab-scroll")!.getBoundingClientRect();
          const box = tab.getBoundingClientRect();
          return box.left >= strip.left - 0.5 && box.right <= strip.right + 0.5;
        });
    await expect.poll(activeTabInView).toBe(true);
    await shot(page, "assignment-dark-1024x700");

    await focusEditor(page);
    await page.keyboard.type(" # mine");
    await expect
      .poll(
        async () => (await fromCache<{ content: string }>(program, "SELECT content FROM workspace_file"))[0]?.content,
      )
      .toBe("for n in range(3): # mine");

    // The workspace file has no task: the panel goes with the assignment's tab, and once closed stays closed.
    await tab(page, "notes.py").click();
    await editorShows(page, "notes.py");
    await expect.poll(() => task.count()).toBe(0);
    await tab(page, "count.py").click();
    await task.getByRole("button", { name: "Hide this panel" }).click();
    await expect.poll(() => task.count()).toBe(0);
    await tab(page, "notes.py").click();
    await tab(page, "count.py").click();
    await editorShows(page, "count.py");
    await expect.poll(() => task.count()).toBe(0);
  });
});

/** Opens the context menu of a local entry and chooses one of its items. */
async function entryMenu(page: Page, relative: string, item: string) {
  await treeItem(page, relative).click({ button: "right" });
  await page.getByRole("menuitem", { name: item, exact: true }).click();
}

describe("local entries", () => {
  it("renames an open file on disk with its tab, duplicates it and opens the copy, deletes the copy and its tab", async () => {
    const folder = folderWith({ "app.py": "print('app')\n" });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "app.py");
    await focusEditor(page);
    await page.keyboard.type("# unsaved");

    await entryMenu(page, "app.py", "Rename");
    const name = page.getByRole("textbox", { name: "Name" });
    await name.fill("main.py");
    await name.press("Enter");
    await treeItem(page, "main.py").waitFor();
    expect(existsSync(join(folder, "app.py"))).toBe(false);
    // The text typed just before the rename went with the file.
    await expect.poll(() => onDisk(folder, "main.py")).toBe("print('app')\n# unsaved");
    await editorShows(page, "main.py");
    await expect.poll(() => page.locator(".tab-scroll .tab .label").allTextContents()).toEqual(["main.py"]);
    await expect.poll(() => editorText(page)).toBe("print('app')\n# unsaved");

    await entryMenu(page, "main.py", "Duplicate");
    await treeItem(page, "main copy.py").waitFor();
    expect(onDisk(folder, "main copy.py")).toBe("print('app')\n# unsaved");
    await editorShows(page, "main copy.py");

    await entryMenu(page, "main copy.py", "Delete");
    await expect.poll(() => existsSync(join(folder, "main copy.py"))).toBe(false);
    await expect.poll(() => page.locator(".tab-scroll .tab .label").allTextContents()).toEqual(["main.py"]);
    await treeItem(page, "main copy.py").waitFor({ state: "detached" });
    expect(onDisk(folder, "main.py")).toBe("print('app')\n# unsaved");
  });
});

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
      signedInStudent,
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
    await booted(page).waitFor();
    await switchToRemote(page, "Ada's workspace");
    const node = page.locator('[data-project-node-id="n1"] .tree-row-main');
    await node.click();
    await editorShows(page, name);
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const screen = () => screenText(page, "Program output");
    if (input !== null) {
      await expect.poll(screen, { timeout: 30_000 }).toContain("Name?");
      await page.getByRole("region", { name: "Program output", exact: true }).click();
      await page.keyboard.type(input);
      await page.keyboard.press("Enter");
    }
    await expect.poll(screen, { timeout: 30_000 }).toContain(output);
    await shot(page, `web-terminal-${language}-dark`);
  });
});

describe("boot", () => {
  it("shows the failure screen of a failing step and still shows the window", async () => {
    const { page, commands } = await openWorkbench({
      failing: { detect_toolchain: "the toolchain could not be asked" },
      ready: "Tavelorn could not start",
    });
    await expect
      .poll(() => page.locator(".boot-failure .notice.error").textContent())
      .toBe("the toolchain could not be asked");
    await expect.poll(() => commands.includes("show_main_window")).toBe(true);
    await shot(page, "boot-failure-dark");
  });

  it.each(["dark", "light"] as const)("shows the booted workbench in the %s theme", async (theme) => {
    const { page } = await openWorkbench({ theme });
    await shot(page, `booted-${theme}`);
    expect(existsSync(screenshots)).toBe(true);
  });

  it.each([
    { theme: "dark", width: 1024, height: 683 },
    { theme: "light", width: 1024, height: 683 },
    { theme: "dark", width: 1600, height: 1000 },
    { theme: "light", width: 1600, height: 1000 },
  ] as const)("shows a local folder, a Python file and its run in the $theme theme at $width×$height", async (size) => {
    const { theme, width, height } = size;
    const folder = folderWith({
      "greet.py":
        'def greet(name):\n    return "Hello, " + name\n\n\nfor who in ["Ada", "Grace"]:\n    print(greet(who))\n',
      "notes.txt": "",
    });
    let answerRead = () => {};
    const read = new Promise<void>((resolve) => (answerRead = resolve));
    const { page } = await openWorkbench({
      folder,
      theme,
      viewport: { width, height },
      late: { read_local_file: read },
    });
    // While the first file is read its group shows the editor's blank stand-in, which keeps what is typed.
    await page.getByRole("button", { name: "Open Folder…" }).click();
    await treeItem(page, "greet.py").click();
    await page.locator('[data-editor-group="primary"] .code-editor-pending').waitFor();
    await shot(page, `opening-${theme}-${width}x${height}`);
    answerRead();
    await editorShows(page, "greet.py");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await expect
      .poll(() => screenText(page, "Local workspace terminal"), { timeout: 30_000 })
      .toContain("Hello, Grace");
    // The editor fills its group and the terminal fills the bottom panel.
    const box = async (selector: string) => (await page.locator(selector).first().boundingBox())!;
    const content = await box('[data-editor-group="primary"] .editor-content');
    const editorBox = await box('[data-editor-group="primary"] .monaco-editor');
    expect(editorBox.height).toBeGreaterThan(content.height - 40);
    expect(editorBox.width).toBeGreaterThan(content.width - 2);
    const body = await box(".bottom-panel .bottom-body");
    const screen = await box(".terminal-host:not(.is-hidden) .xterm-screen");
    expect(screen.width).toBeGreaterThan(body.width - 60);
    expect(screen.height).toBeGreaterThan(body.height - 60);
    await shot(page, `local-run-${theme}-${width}x${height}`);
  });
});

describe("keys and menus of the window", () => {
  const bottomPanel = (page: Page) => page.locator(".editor-area > .bottom-panel");
  const collapsed = async (page: Page) =>
    ((await bottomPanel(page).getAttribute("class")) ?? "").includes("is-collapsed");
  const activeBottomTab = (page: Page) => bottomPanel(page).locator(".bottom-tab.is-active").innerText();
  const groupCount = (page: Page) => page.locator("[data-editor-group]").count();
  const splitClass = async (page: Page) => (await page.locator(".editor-split").getAttribute("class")) ?? "";
  const printed = (page: Page) => page.evaluate(() => (window as unknown as { printed: number }).printed);
  const runsShown = async (page: Page) =>
    (await screenText(page, "Local workspace terminal")).split("ran by the key").length - 1;

  it("carries out each shortcut from a writable editor, and inside a terminal never runs, saves or closes", async () => {
    const folder = folderWith({ "a.py": "", "b.py": "" });
    const { page } = await openWorkbench({ folder });
    await page.evaluate(() => {
      const counted = window as unknown as { printed: number };
      counted.printed = 0;
      window.print = () => void (counted.printed += 1);
    });
    await openFolderAndFile(page, "b.py", "a.py");
    await retype(page, "print('ran by the key')");
    await expect.poll(() => onDisk(folder, "a.py")).toBe("print('ran by the key')");

    // Each key, pressed in the editor, then the effect a student sees.
    const inEditor: { key: string; effect: () => Promise<void> }[] = [
      { key: "Control+j", effect: () => expect.poll(() => collapsed(page)).toBe(true) },
      { key: "Control+j", effect: () => expect.poll(() => collapsed(page)).toBe(false) },
      { key: "Control+Backquote", effect: () => expect.poll(() => activeBottomTab(page)).toBe("Terminal") },
      { key: "Control+p", effect: () => expect.poll(() => printed(page)).toBe(1) },
      { key: "F5", effect: () => expect.poll(() => runsShown(page), { timeout: 30_000 }).toBeGreaterThan(0) },
      { key: "Control+Backslash", effect: () => expect.poll(() => groupCount(page)).toBe(2) },
    ];
    for (const { key, effect } of inEditor) {
      await focusEditor(page);
      await page.keyboard.press(key);
      await effect();
    }
    await chooseMenu(page, "View", "Join Editor Groups");
    await expect.poll(() => groupCount(page)).toBe(1);

    // Keys typed into the terminal: running, saving and closing stay with the terminal.
    const runs = await runsShown(page);
    await focusEditor(page);
    await page.keyboard.press("Escape");
    await typeLines(page, "\nprint('unsaved')");
    const terminal = page.getByRole("region", { name: "Local workspace terminal", exact: true });
    await page.keyboard.press("Control+Backquote");
    await terminal.click();
    // The run keys first: Ctrl+S would pause the terminal's output (flow control) and hide a wrong run.
    for (const key of ["F5", "Control+Enter"]) await page.keyboard.press(key);
    await page.waitForTimeout(1500);
    expect(await runsShown(page)).toBe(runs);
    const tabsBefore = await tabNames(page);
    for (const key of ["Control+s", "Control+w", "Control+q"]) await page.keyboard.press(key);
    await page.waitForTimeout(500);
    expect(await tabNames(page)).toEqual(tabsBefore);
    // A key the terminal has no input for passes it on: the split key acts (in the editor, Ctrl+Shift+\ is
    // the editor's own).
    await page.keyboard.press("Control+Shift+Backslash");
    await expect.poll(() => splitClass(page)).toContain("is-horizontal");

    // Back in the editor: Ctrl+S stores the text, Ctrl+W closes the focused group's tab.
    await focusEditor(page);
    await page.keyboard.press("Control+s");
    await expect.poll(() => onDisk(folder, "a.py")).toContain("print('unsaved')");
    const open = (await tabNames(page)).length;
    await page.keyboard.press("Control+w");
    await expect.poll(async () => (await tabNames(page)).length).toBe(open - 1);
  });

  it("runs the file by Ctrl+Enter from the editor without touching its text; Shift+Enter adds a line below", async () => {
    const text = 'print("ran by the key")\nprint("second line")';
    const folder = folderWith({ "keys.py": text });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "keys.py");
    await focusEditor(page);
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Control+Enter");
    await expect.poll(() => runsShown(page), { timeout: 30_000 }).toBe(1);
    expect(await editorText(page)).toBe(text);
    expect(onDisk(folder, "keys.py")).toBe(text);
    await expect.poll(() => tab(page, "keys.py").getAttribute("class")).not.toContain("is-dirty");

    await focusEditor(page);
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("x = 1");
    const edited = 'print("ran by the key")\nx = 1\nprint("second line")';
    await expect.poll(() => editorText(page)).toBe(edited);
    await expect.poll(() => onDisk(folder, "keys.py")).toBe(edited);
    expect(await runsShown(page)).toBe(1);
  });

  it.each([
    { key: "Control+g", opened: "go to line", prefix: ":" },
    { key: "F1", opened: "the editor's command list", prefix: ">" },
  ])("opens $opened by $key in the editor", async ({ key, prefix }) => {
    const folder = folderWith({
      "lines.py": Array.from({ length: 60 }, (_, i) => `line_${i + 1} = ${i + 1}`).join("\n"),
    });
    const { page } = await openWorkbench({ folder });
    await openFolderAndFile(page, "lines.py");
    await focusEditor(page);
    await page.keyboard.press(key);
    const input = page.locator(".quick-input-widget input");
    await input.waitFor({ state: "visible", timeout: 10_000 });
    await expect.poll(() => input.inputValue()).toBe(prefix);
    if (key !== "Control+g") return;
    // The student reads "line 42" in a traceback and goes there.
    await page.keyboard.type("42");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".window > .status-bar").innerText()).toContain("Ln 42, Col 1");
  });

  it("opens the help dialogs and switches the theme from the menus", async () => {
    const { page } = await openWorkbench();
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme ?? "");
    await chooseMenu(page, "Help", "Keyboard Shortcuts");
    await page.getByRole("dialog", { name: "Keyboard shortcuts" }).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    await chooseMenu(page, "Help", "About Tavelorn");
    await page.getByRole("dialog").waitFor();
    await page.keyboard.press("Escape");
    const before = await theme();
    await chooseMenu(page, "View", "Toggle Theme");
    await expect.poll(theme).not.toBe(before);
  });
});

describe("the window's layout", () => {
  it.each([
    { width: 1180, searchShown: false },
    { width: 1181, searchShown: true },
  ])("shows the title bar's search at $width px: $searchShown", async ({ width, searchShown }) => {
    const { page } = await openWorkbench({ viewport: { width, height: 760 } });
    await expect.poll(() => page.locator(".title-search").isVisible()).toBe(searchShown);
  });

  it("puts the settings navigation above its content at 900 px and beside it when wider", async () => {
    const { page } = await openWorkbench({ viewport: { width: 900, height: 700 } });
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const nav = page.locator(".settings-card .settings-nav");
    await nav.waitFor();
    await shot(page, "settings-900");
    const content = page.locator(".settings-card .settings-content");
    const [navBox, contentBox] = await Promise.all([nav.boundingBox(), content.boundingBox()]);
    expect(navBox!.y + navBox!.height).toBeLessThanOrEqual(contentBox!.y + 1);
    await page.setViewportSize({ width: 1200, height: 700 });
    const besideContent = async () => {
      const [navNow, contentNow] = [(await nav.boundingBox())!, (await content.boundingBox())!];
      return navNow.x + navNow.width <= contentNow.x + 1;
    };
    await expect.poll(besideContent).toBe(true);
  });
});
