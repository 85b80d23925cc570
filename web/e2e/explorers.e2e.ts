// The explorers and the task panel in Chromium inside the real program's origin: the local explorer's
// callbacks reach the real native file commands in a real temporary folder, and the folder on disk is
// read back after every step.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Dialog, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { buildFixture, serveFixture, type FixtureFiles } from "./support/fixturePage";
import { startProgram, type RunningServer } from "./support/server";

const repoRoot = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const screenshots = process.env.TAVELORN_SCREENSHOTS ?? join(repoRoot, "build/test/screenshots");

/** Every file and folder under `folder`, as sorted "/" paths; folders end in "/". */
function onDisk(folder: string): string[] {
  const found: string[] = [];
  const walk = (at: string) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const path = join(at, entry.name);
      const shown = relative(folder, path).split("\\").join("/");
      if (entry.isDirectory()) {
        found.push(`${shown}/`);
        walk(path);
      } else found.push(shown);
    }
  };
  walk(folder);
  return found.sort();
}

let program: RunningServer;
let browser: Browser;
let files: FixtureFiles;
let scratch: string;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "tavelorn-explorers-"));
  [files, program, browser] = await Promise.all([
    buildFixture("explorers", { base: "/fixture/" }),
    startProgram(),
    launchBrowser(),
  ]);
  mkdirSync(screenshots, { recursive: true });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

interface Opened {
  page: Page;
  /** Answers the next native question (the page's confirm on the development server). */
  answer: (yes: boolean) => void;
  questions: string[];
}

async function openFixture(query: Record<string, string>, viewport = { width: 1100, height: 720 }): Promise<Opened> {
  const page = await browser.newPage({ viewport });
  const answers: boolean[] = [];
  const questions: string[] = [];
  page.on("dialog", (dialog: Dialog) => {
    questions.push(dialog.message());
    void (answers.shift() ? dialog.accept() : dialog.dismiss());
  });
  page.on("pageerror", (error) => {
    throw error;
  });
  await serveFixture(page, program.origin, "/fixture/", files);
  await page.goto(
    `${program.origin}/fixture/index.html?${new URLSearchParams(query).toString()}#token=${program.token}`,
  );
  return { page, answer: (yes) => answers.push(yes), questions };
}

const shot = (page: Page, name: string) => page.screenshot({ path: join(screenshots, `explorers-${name}.png`) });

describe("local explorer over a real folder", () => {
  let root: string;
  let opened: Opened;
  let page: Page;

  const row = (relativePath: string) => page.locator(`.local-tree [data-relative="${relativePath}"]`);
  const input = () => page.locator(".tree-rename");
  const message = () => page.locator(".local-tree > .side-empty");
  const waitForDisk = async (expected: string[]) => {
    await expect.poll(() => onDisk(root)).toEqual(expected.sort());
  };

  beforeEach(async () => {
    root = join(mkdtempSync(join(scratch, "case-")), "lab");
    mkdirSync(join(root, "src"), { recursive: true });
    writeFileSync(join(root, "src", "main.py"), "print('hi')\n");
    writeFileSync(join(root, "notes.txt"), "notes\n");
    opened = await openFixture({ root });
    page = opened.page;
    await row("src/main.py").waitFor();
  });
  afterEach(() => page.close());

  it("creates, renames, moves by dragging, copies and deletes files and folders, matching the disk each time", async () => {
    // A new file at the root, named in place: it is made with its starter text and opened.
    await page.getByRole("button", { name: "New File", exact: true }).click();
    await expect.poll(() => input().inputValue()).toBe("untitled");
    await input().fill("hello.py");
    await input().press("Enter");
    await row("hello.py").waitFor();
    await waitForDisk(["src/", "src/main.py", "notes.txt", "hello.py"]);
    expect(readFileSync(join(root, "hello.py"), "utf8")).toContain('print("Hello")');
    await expect.poll(() => page.locator(".bench-opened").textContent()).toBe("hello.py");

    // A new folder from the root's menu.
    await page.locator(".tree-root").click({ button: "right" });
    await page.getByRole("menuitem", { name: "New Folder" }).click();
    await expect.poll(() => input().inputValue()).toBe("New Folder");
    await input().fill("pkg");
    await input().press("Enter");
    await row("pkg").waitFor();
    await waitForDisk(["src/", "src/main.py", "notes.txt", "hello.py", "pkg/"]);

    // Rename with F2 on the selected file.
    await row("hello.py").click();
    await page.keyboard.press("F2");
    await input().fill("greet.py");
    await input().press("Enter");
    await row("greet.py").waitFor();
    await waitForDisk(["src/", "src/main.py", "notes.txt", "greet.py", "pkg/"]);
    await expect.poll(() => row("greet.py").getAttribute("class")).toContain("is-selected");

    // Drag greet.py onto the pkg folder: the press becomes a drag of the file itself, and the window's
    // drop on the folder's row moves it there.
    const from = (await row("greet.py").boundingBox())!;
    await page.mouse.move(from.x + 20, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + from.height / 2 + 4);
    await expect
      .poll(() => page.evaluate(() => window.__explorers.drags))
      .toEqual([expect.objectContaining({ items: [join(root, "greet.py")], mode: "copy" })]);
    await page.mouse.up();
    const target = (await row("pkg").boundingBox())!;
    const position = { x: target.x + 30, y: target.y + target.height / 2 };
    await page.evaluate((position) => window.__explorers.emitDrag("over", { position }), position);
    await expect.poll(() => row("pkg").getAttribute("class")).toContain("is-drop-target");
    await page.evaluate(({ position, path }) => window.__explorers.emitDrag("drop", { paths: [path], position }), {
      position,
      path: join(root, "greet.py"),
    });
    await row("pkg/greet.py").waitFor();
    await waitForDisk(["src/", "src/main.py", "notes.txt", "pkg/", "pkg/greet.py"]);

    // Duplicate from the file's menu.
    await row("pkg/greet.py").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Duplicate" }).click();
    await row("pkg/greet copy.py").waitFor();
    await waitForDisk(["src/", "src/main.py", "notes.txt", "pkg/", "pkg/greet.py", "pkg/greet copy.py"]);
    expect(readFileSync(join(root, "pkg", "greet copy.py"), "utf8")).toBe(
      readFileSync(join(root, "pkg", "greet.py"), "utf8"),
    );

    // Delete asks first: no keeps the file, yes deletes it; Delete from the keyboard keeps the selection.
    await row("pkg/greet copy.py").click();
    opened.answer(false);
    await page.keyboard.press("Delete");
    await expect.poll(() => opened.questions).toEqual(['Delete "pkg/greet copy.py"? This cannot be undone.']);
    expect(existsSync(join(root, "pkg", "greet copy.py"))).toBe(true);
    opened.answer(true);
    await page.keyboard.press("Delete");
    await waitForDisk(["src/", "src/main.py", "notes.txt", "pkg/", "pkg/greet.py"]);

    // A folder goes with everything in it, from its menu.
    opened.answer(true);
    await row("pkg").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await waitForDisk(["src/", "src/main.py", "notes.txt"]);
    expect(opened.questions.at(-1)).toBe('Delete folder "pkg"? This cannot be undone.');
    await expect.poll(() => row("pkg").count()).toBe(0);
  });

  it.each(["a/b.py", "..", "../outside.py", "x\\y.py", "  "])(
    "refuses the name %j without a call: nothing changes on disk and no message shows",
    async (name) => {
      const before = onDisk(root);
      await row("src/main.py").click();
      await page.keyboard.press("F2");
      await input().fill(name);
      await input().press("Enter");
      await expect.poll(() => input().count()).toBe(0);
      await page.getByRole("button", { name: "New Folder", exact: true }).click();
      await input().fill(name);
      await input().press("Enter");
      await expect.poll(() => input().count()).toBe(0);
      expect(onDisk(root)).toEqual(before);
      expect(existsSync(join(root, "..", "outside.py"))).toBe(false);
      await expect.poll(() => message().count()).toBe(0);
      // The pressed file stays the opened and selected one.
      await expect.poll(() => row("src/main.py").getAttribute("class")).toBe("tree-row is-active");
    },
  );

  it("shows the native side's refusal on its message line and leaves the disk as it was", async () => {
    await row("src/main.py").click();
    await page.getByRole("button", { name: "New File", exact: true }).click();
    await input().fill("main.py");
    await input().press("Enter");
    await expect.poll(() => message().textContent()).toBe("a file with that name already exists");
    expect(readFileSync(join(root, "src", "main.py"), "utf8")).toBe("print('hi')\n");
    await shot(page, "local-message-dark");
    // Renaming onto a taken name is refused by the native side in the same way; Refresh clears the line.
    await page.getByRole("button", { name: "Refresh", exact: true }).click();
    await expect.poll(() => message().count()).toBe(0);
    await row("notes.txt").click();
    await page.keyboard.press("F2");
    await input().fill("src");
    await input().press("Enter");
    await expect.poll(() => message().textContent()).toBe("a file or folder with that name already exists");
    expect(onDisk(root)).toEqual(["notes.txt", "src/", "src/main.py"]);
  });

  it("walks the tree with the keyboard: arrows select, left and right fold, Enter opens, F2 and Delete act", async () => {
    await page.locator(".local-tree").focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => row("src").getAttribute("class")).toContain("is-selected");
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => row("src/main.py").count()).toBe(0);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".bench-opened").textContent()).toBe("src/main.py");
    await page.keyboard.press("F2");
    await expect.poll(() => input().inputValue()).toBe("main.py");
    await page.keyboard.press("End");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("java");
    await page.keyboard.press("Enter");
    await waitForDisk(["notes.txt", "src/", "src/main.java"]);
    await row("src/main.java").focus();
    await page.keyboard.press("ArrowDown");
    opened.answer(true);
    await page.keyboard.press("Delete");
    await waitForDisk(["src/", "src/main.java"]);
  });

  it("imports files dropped from the desktop into the selected file's folder", async () => {
    const outside = join(scratch, `dropped-${Date.now()}`);
    mkdirSync(join(outside, "lesson"), { recursive: true });
    writeFileSync(join(outside, "lesson", "a.py"), "a = 1\n");
    writeFileSync(join(outside, "b.py"), "b = 2\n");
    await row("src/main.py").click();
    await page.evaluate(() => window.__explorers.emitDrag("enter", { position: { x: 400, y: 300 } }));
    await expect.poll(() => page.locator(".explorer-drop-overlay").textContent()).toBe("Drop into src");
    await shot(page, "local-drop-dark");
    await page.evaluate(
      (paths) => window.__explorers.emitDrag("drop", { paths, position: { x: 400, y: 300 } }),
      [join(outside, "lesson"), join(outside, "b.py")],
    );
    await waitForDisk(["notes.txt", "src/", "src/main.py", "src/lesson/", "src/lesson/a.py", "src/b.py"]);
    await expect.poll(() => page.locator(".explorer-drop-overlay").count()).toBe(0);
    expect(readFileSync(join(root, "src", "lesson", "a.py"), "utf8")).toBe("a = 1\n");
  });
});

describe("how the explorers and the task panel look", () => {
  let root: string;

  beforeAll(() => {
    root = join(scratch, "Python course — week 3");
    for (const folder of ["exercises/loops", "exercises/strings", "project"])
      mkdirSync(join(root, folder), { recursive: true });
    for (const file of [
      "exercises/loops/count_down.py",
      "exercises/loops/fizz_buzz_with_a_rather_long_name.py",
      "exercises/strings/Reverse.java",
      "project/README.md",
      "project/data.csv",
      "main.py",
    ]) {
      writeFileSync(join(root, file), "");
    }
  });

  it.each([
    ["dark", 240],
    ["light", 240],
    ["dark", 380],
    ["light", 380],
  ] as const)("the local explorer in the %s theme, %i pixels wide", async (theme, side) => {
    const { page } = await openFixture({ root, theme, side: String(side) });
    await page.locator('[data-relative="exercises/loops/count_down.py"]').click();
    await page.locator('[data-relative="exercises/strings/Reverse.java"]').click({ button: "right" });
    await page.getByRole("menu").waitFor();
    await shot(page, `local-${theme}-${side}`);
    await page.keyboard.press("Escape");
    await page.locator('[data-relative="project"]').click();
    await page.getByRole("button", { name: "New File", exact: true }).click();
    await page.locator(".tree-rename").fill("analysis.py");
    await shot(page, `local-new-file-${theme}-${side}`);
    // Nothing in the panel may run past its right edge.
    const overflow = () =>
      page.evaluate(() => {
        const panel = document.querySelector(".side-panel")!.getBoundingClientRect();
        return [...document.querySelectorAll(".side-panel *")]
          .filter((element) => element.getBoundingClientRect().right > panel.right + 0.5)
          .map((element) => element.className);
      });
    await expect.poll(overflow).toEqual([]);
    await page.close();
  });

  it.each(["dark", "light"] as const)("the assignments and workspaces in the %s theme", async (theme) => {
    const { page } = await openFixture({ view: "remote", theme, side: "300" });
    await page.getByText("Counting with while loops").waitFor();
    await page.locator('[data-project-node-id="src"]').click({ button: "right" });
    await shot(page, `remote-${theme}`);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "New File", exact: true }).click();
    await page.getByRole("dialog", { name: "New file" }).waitFor();
    await shot(page, `create-dialog-${theme}`);
    await page.close();
  });

  it.each(["dark", "light"] as const)("the task panel in the %s theme", async (theme) => {
    const { page } = await openFixture({ view: "task", theme });
    await page.getByRole("heading", { name: "String slicing and reversing words in a sentence" }).waitFor();
    await expect
      .poll(() => page.locator(".task-body p").last().textContent())
      .toBe('<script>alert("not markup")</script>');
    await shot(page, `task-${theme}`);
    await page.getByRole("button", { name: /^Tests/ }).click();
    await page.getByText("1 of 3 tests passed").waitFor();
    await shot(page, `task-tests-${theme}`);
    await page.close();
  });

  it("writes an online workspace item out for a drag to other programs", async () => {
    const { page } = await openFixture({ view: "remote" });
    const src = page.locator('[data-project-node-id="src"]');
    const box = (await src.boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + box.height / 2);
    await expect.poll(() => page.evaluate(() => window.__explorers.drags.length)).toBe(1);
    await page.mouse.up();
    const [drag] = (await page.evaluate(() => window.__explorers.drags)) as { items: string[]; mode: string }[];
    expect(drag!.mode).toBe("copy");
    const top = drag!.items[0]!;
    expect(top).toMatch(/tavelorn-workspace-drag\/.+\/src$/);
    expect(onDisk(top)).toEqual(["Main.java", "helpers.py"]);
    expect(readFileSync(join(top, "helpers.py"), "utf8")).toBe('print("helpers.py")\n');
    rmSync(resolve(top, ".."), { recursive: true, force: true });
    await page.close();
  });
});
