// The code editor inside the real program's page (`tavelorn --serve`): its models, edits and echoes,
// markers, cursor requests, themes and settings, the live syntax check, completions from the real Python
// helper, snippets, a large file, and the page policy. The page under test (e2e/fixtures/editor) is built
// here and served by request interception under the program's own origin, with the program's own policy.
// Every page's policy violations and uncaught errors are collected and must stay none.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildEditorFixture } from "./fixtures/editor/build";
import { largePythonFile, openEditorPage, programPolicy } from "./fixtures/editor/page";
import { launchBrowser } from "./support/browser";
import { startProgram, type RunningServer } from "./support/server";

const repoRoot = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const screenshots = process.env.TAVELORN_SCREENSHOTS ?? join(repoRoot, "build/test/screenshots");

let program: RunningServer;
let browser: Browser;
let files: Map<string, string | Uint8Array>;
let policy: string;
const pageFaults: string[] = [];

beforeAll(async () => {
  [files, program, browser] = await Promise.all([buildEditorFixture(true), startProgram(), launchBrowser()]);
  policy = await programPolicy(program);
  expect(policy).toContain("script-src");
  mkdirSync(screenshots, { recursive: true });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

const openFixture = () => openEditorPage(browser, program, files, policy, (fault) => pageFaults.push(fault));

async function withPage(test: (page: Page) => Promise<void>) {
  const page = await openFixture();
  try {
    await test(page);
  } finally {
    await page.close();
  }
}

/** Reads until `done` holds, every 25 ms, for about ten seconds unless told more. */
const waitFor = async <T>(read: () => Promise<T>, done: (value: T) => boolean, what: string, tries = 400) => {
  let value = await read();
  for (let i = 0; !done(value); i++) {
    if (i === tries) throw new Error(`waited in vain for ${what}; last seen ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
    value = await read();
  }
  return value;
};

type Slot = 0 | 1;
interface FileSpec {
  key: string;
  name?: string;
  language?: "python" | "java";
  content?: string;
  readOnly?: boolean;
  localFile?: { root: string; relative: string } | null;
  pythonPath?: string | null;
}

/** Shows a file in an editor and waits until that editor shows its model. */
async function show(page: Page, slot: Slot, file: FileSpec) {
  await page.evaluate(([slot, file]) => window.editorFixture.show(slot, file), [slot, file] as const);
  await page.waitForFunction(
    ([slot, key]) => {
      const fixture = window.editorFixture;
      return fixture.editor(slot)?.getModel()?.uri.toString() === fixture.modelUri(key);
    },
    [slot, file.key] as const,
  );
}

const editorText = (page: Page, slot: Slot) =>
  page.evaluate((slot) => window.editorFixture.editor(slot)?.getValue(), slot);

/** Puts the cursor somewhere and gives that editor the keyboard. */
const placeCursor = (page: Page, slot: Slot, line: number, column: number) =>
  page.evaluate(
    ([slot, line, column]) => {
      const shown = window.editorFixture.editor(slot)!;
      shown.setPosition({ lineNumber: line, column });
      shown.focus();
    },
    [slot, line, column] as const,
  );

/** Types lines of text, closing any suggestion list before each line break so that Enter breaks the line. */
async function typeLines(page: Page, text: string) {
  const lines = text.split("\n");
  for (const [index, line] of lines.entries()) {
    await page.keyboard.type(line);
    if (index === lines.length - 1) break;
    if (await page.locator(".suggest-widget.visible").count()) await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
  }
}

const changes = (page: Page) => page.evaluate(() => window.editorFixture.log.changes.map(({ at: _, ...rest }) => rest));

describe("editing", () => {
  let page: Page;
  beforeAll(async () => {
    page = await openFixture();
  });
  afterAll(() => page?.close());

  it("reports each edit as the whole text, and its echo changes nothing", async () => {
    await show(page, 0, { key: "local:/w:echo.py", content: "x = 1\n" });
    await placeCursor(page, 0, 2, 1);
    const before = (await changes(page)).length;
    const version = await page.evaluate(() => window.editorFixture.modelVersion("local:/w:echo.py"));
    await page.keyboard.type("y = 2");
    const reported = (await changes(page)).slice(before);
    expect(reported.map(({ text }) => text)).toEqual(
      ["y", "y ", "y =", "y = ", "y = 2"].map((typed) => `x = 1\n${typed}`),
    );
    expect(reported.every(({ slot, key }) => slot === 0 && key === "local:/w:echo.py")).toBe(true);
    // The page's copy came back down as the editor's own echoes: one model version per key, no write.
    await expect.poll(() => page.evaluate(() => window.editorFixture.content("local:/w:echo.py"))).toBe("x = 1\ny = 2");
    await expect
      .poll(() => page.evaluate(() => window.editorFixture.modelVersion("local:/w:echo.py")))
      .toBe(version! + 5);
  });

  it("keeps its text when an older text it sent comes back, and takes a text it never sent without reporting it", async () => {
    const key = "local:/w:slow.py";
    await show(page, 0, { key, content: "a" });
    await placeCursor(page, 0, 1, 2);
    await page.evaluate(() => window.editorFixture.holdEdits(true));
    try {
      await page.keyboard.type("bcd");
      const before = (await changes(page)).length;
      const version = await page.evaluate((key) => window.editorFixture.modelVersion(key), key);
      // The owner catches up late, one sent text after the other: nothing is written into the editor.
      for (const late of ["ab", "abcd"]) {
        await page.evaluate(([key, content]) => window.editorFixture.setFile(key, { content }), [key, late] as const);
        expect(await editorText(page, 0)).toBe("abcd");
      }
      await expect.poll(() => page.evaluate((key) => window.editorFixture.modelVersion(key), key)).toBe(version);
      // A text the owner has that the editor never sent (changed elsewhere) replaces the editor's.
      await page.evaluate((key) => window.editorFixture.setFile(key, { content: "from elsewhere" }), key);
      await waitFor(
        () => editorText(page, 0),
        (text) => text === "from elsewhere",
        "the outside text",
      );
      expect((await changes(page)).length).toBe(before);
      // The replacement is one more step of the history, not its end.
      await page.keyboard.press("Control+z");
      expect(await editorText(page, 0)).toBe("abcd");
    } finally {
      await page.evaluate(() => window.editorFixture.holdEdits(false));
    }
  });
});

describe("models", () => {
  let page: Page;
  beforeAll(async () => {
    page = await openFixture();
  });
  afterAll(() => page?.close());

  const lines = (count: number, prefix = "value") =>
    Array.from({ length: count }, (_, i) => `${prefix}_${i + 1} = ${i + 1}`).join("\n");

  it("switching files keeps each file's text and history under one editor, shown from its top", async () => {
    await show(page, 0, { key: "local:/w:first.py", content: lines(120) });
    const readyBefore = await page.evaluate(() => window.editorFixture.log.ready.length);
    await page.evaluate(() => window.editorFixture.reveal(0, 110, 1));
    await page.keyboard.type("# edited ");
    const edited = await editorText(page, 0);
    await show(page, 0, { key: "local:/w:second.py", content: "second = 2\n" });
    expect(await editorText(page, 0)).toBe("second = 2\n");
    await show(page, 0, { key: "local:/w:first.py" });
    const view = await page.evaluate(() => {
      const shown = window.editorFixture.editor(0)!;
      return { scrollTop: shown.getScrollTop(), position: shown.getPosition()?.toString() };
    });
    expect(view).toEqual({ scrollTop: 0, position: "(1,1)" });
    expect(await editorText(page, 0)).toBe(edited);
    // Typing is undone a word at a time; the history reaches back to the text the file came with.
    await placeCursor(page, 0, 1, 1);
    for (let undo = 0; undo < 4 && (await editorText(page, 0)) !== lines(120); undo++) {
      await page.keyboard.press("Control+z");
    }
    expect(await editorText(page, 0)).toBe(lines(120));
    await expect.poll(() => page.evaluate(() => window.editorFixture.log.ready.length)).toBe(readyBefore);
  });

  it("shows one file in both editors through one model; a write from outside is reported by neither", async () => {
    const key = "local:/w:shared.py";
    await show(page, 0, { key, content: "shared = 1\n" });
    await show(page, 1, { key });
    await expect
      .poll(() =>
        page.evaluate(() => window.editorFixture.editor(0)!.getModel() === window.editorFixture.editor(1)!.getModel()),
      )
      .toBe(true);
    await placeCursor(page, 1, 2, 1);
    await page.keyboard.type("more = 2");
    expect(await editorText(page, 0)).toBe("shared = 1\nmore = 2");

    const before = (await changes(page)).length;
    await page.evaluate((key) => window.editorFixture.setFile(key, { content: "changed elsewhere\n" }), key);
    await waitFor(
      () => editorText(page, 1),
      (text) => text === "changed elsewhere\n",
      "the outside text",
    );
    expect(await editorText(page, 0)).toBe("changed elsewhere\n");
    expect((await changes(page)).slice(before)).toEqual([]);
    await page.evaluate(() => window.editorFixture.hide(1));
  });

  it("reports an edit of one file made while the page writes into another", async () => {
    await show(page, 0, { key: "local:/w:written.py", content: "written = 1\n" });
    await show(page, 1, { key: "local:/w:typed.py", content: "typed = 1\n" });
    const before = (await changes(page)).length;
    await page.evaluate(() => window.editorFixture.typeWhileWriting("local:/w:written.py", 1, "#"));
    expect((await changes(page)).slice(before)).toEqual([{ slot: 1, key: "local:/w:typed.py", text: "#typed = 1\n" }]);
    await page.evaluate(() => window.editorFixture.hide(1));
  });

  it("gives every file key its own model, whatever its name holds", async () => {
    const keys = [
      "local:/w:a b.py",
      "local:/w:a%20b.py",
      "local:/w:a#b.py",
      "local:/w:a#c.py",
      "local:/w:a?b.py",
      "local:/w:A b.py",
      "project:p1:a b.py",
      "local:C:\\work:a b.py",
    ];
    for (const [index, key] of keys.entries()) await show(page, 0, { key, content: `file ${index}\n` });
    const seen = await page.evaluate(
      (keys) =>
        keys.map((key) => ({
          text: window.editorFixture.modelText(key),
          uri: window.editorFixture.modelUri(key),
        })),
      keys,
    );
    expect(seen.map(({ text }) => text)).toEqual(keys.map((_, index) => `file ${index}\n`));
    expect(new Set(seen.map(({ uri }) => uri)).size).toBe(keys.length);
    expect(seen.every(({ uri }) => uri.startsWith("tavelorn://file/"))).toBe(true);
  });

  it("ends a model and its completion context only on disposal, and makes it anew from the page's text", async () => {
    const key = "local:/w:disposed.py";
    await show(page, 0, { key, content: "kept = 1\n" });
    await show(page, 0, { key: "local:/w:other.py", content: "" });
    // Unmounted and switched-away editors leave the model in place.
    await expect.poll(() => page.evaluate((key) => window.editorFixture.modelText(key), key)).toBe("kept = 1\n");
    await page.evaluate((key) => window.editorFixture.setFile(key, { content: "saved copy\n" }), key);
    await page.evaluate((key) => window.editorFixture.disposeFileModel(key), key);
    await expect.poll(() => page.evaluate((key) => window.editorFixture.modelText(key), key)).toBeUndefined();
    // A key without a model: nothing but its context goes.
    await page.evaluate(() => window.editorFixture.disposeFileModel("local:/w:never-shown.py"));
    await show(page, 0, { key });
    expect(await editorText(page, 0)).toBe("saved copy\n");
  });

  it("holds a Python file's completion context while an editor shows it, and none for Java", async () => {
    const key = "local:/home/ana/code:src/app.py";
    const context = () => page.evaluate((key) => window.editorFixture.completionContext(key), key);
    const file: FileSpec = {
      key,
      name: "app.py",
      localFile: { root: "/home/ana/code", relative: "src/app.py" },
      pythonPath: "/usr/bin/python3",
    };
    await show(page, 0, file);
    await show(page, 1, { key });
    expect(await context()).toEqual({
      fileName: "app.py",
      pythonPath: "/usr/bin/python3",
      workspaceRoot: "/home/ana/code",
      relativePath: "src/app.py",
    });
    // A new name is registered anew; one of two holders going keeps the context.
    await page.evaluate((key) => window.editorFixture.setFile(key, { name: "renamed.py" }), key);
    await waitFor(context, (seen) => seen?.fileName === "renamed.py", "the renamed context");
    await page.evaluate(() => window.editorFixture.hide(1));
    expect((await context())?.fileName).toBe("renamed.py");
    await show(page, 0, { key: "local:/home/ana/code:src/Main.java", language: "java", name: "Main.java" });
    expect(await context()).toBeNull();
    await expect
      .poll(() => page.evaluate(() => window.editorFixture.completionContext("local:/home/ana/code:src/Main.java")))
      .toBeNull();
  });

  it("underlines the problems it is given on the shown model only, where they stay when it is switched out", async () => {
    const markers = (key: string) => page.evaluate((key) => window.editorFixture.markers(key), key);
    const problem = (line: number, column: number, endLine: number, endColumn: number, severity = "error") => ({
      line,
      column,
      endLine,
      endColumn,
      message: `problem at ${line}:${column}`,
      severity: severity as "error" | "warning",
    });
    await show(page, 0, { key: "local:/w:marked.py", content: "one\ntwo\nthree\n" });
    await page.evaluate(
      (problems) => window.editorFixture.setProblems(problems),
      [problem(1, 2, 1, 3), problem(2, 1, 3, 4, "warning")],
    );
    await waitFor(
      () => markers("local:/w:marked.py"),
      (seen) => seen.length === 2,
      "two markers",
    );
    expect(await markers("local:/w:marked.py")).toEqual([
      {
        owner: "tavelorn",
        severity: 8,
        message: "problem at 1:2",
        startLineNumber: 1,
        startColumn: 2,
        endLineNumber: 1,
        endColumn: 3,
      },
      {
        owner: "tavelorn",
        severity: 4,
        message: "problem at 2:1",
        startLineNumber: 2,
        startColumn: 1,
        endLineNumber: 3,
        endColumn: 4,
      },
    ]);
    // Another file shown: its own problems land on it; the first keeps what it got; an empty list clears.
    await show(page, 0, { key: "local:/w:unmarked.py", content: "four\n" });
    expect(await markers("local:/w:unmarked.py")).toEqual([]);
    await page.evaluate((problems) => window.editorFixture.setProblems(problems), [problem(1, 1, 1, 5)]);
    await waitFor(
      () => markers("local:/w:unmarked.py"),
      (seen) => seen.length === 1,
      "the second file's marker",
    );
    await page.evaluate(() => window.editorFixture.setProblems([]));
    await waitFor(
      () => markers("local:/w:unmarked.py"),
      (seen) => seen.length === 0,
      "no markers",
    );
    expect(await markers("local:/w:marked.py")).toHaveLength(2);
    await page.evaluate(() => window.editorFixture.setProblems(null));
  });

  it("moves the cursor to a requested place in the middle of the view and takes the focus, each time asked", async () => {
    await show(page, 0, { key: "local:/w:long.py", content: lines(300) });
    for (let round = 0; round < 2; round++) {
      await page.evaluate(() => {
        const shown = window.editorFixture.editor(0)!;
        shown.setPosition({ lineNumber: 1, column: 1 });
        (document.activeElement as HTMLElement | null)?.blur();
      });
      await page.evaluate(() => window.editorFixture.reveal(0, 200, 4));
      await waitFor(
        () => page.evaluate(() => window.editorFixture.editor(0)!.getPosition()?.toString()),
        (position) => position === "(200,4)",
        "the requested place",
      );
      // The editor scrolls smoothly: read the view once it has come to rest.
      let scrollTop = -1;
      await waitFor(
        async () => {
          const [before, now] = [scrollTop, await page.evaluate(() => window.editorFixture.editor(0)!.getScrollTop())];
          scrollTop = now;
          await new Promise((resolve) => setTimeout(resolve, 100));
          return before === now;
        },
        (still) => still,
        "the view at rest",
      );
      const view = await page.evaluate(() => {
        const shown = window.editorFixture.editor(0)!;
        const top = shown.getTopForLineNumber(200) - shown.getScrollTop();
        return { top, height: shown.getLayoutInfo().height, focused: shown.hasTextFocus() };
      });
      expect(view.focused).toBe(true);
      expect(Math.abs(view.top + 10.5 - view.height / 2)).toBeLessThan(21);
    }
  });

  // Ctrl+Enter is the workbench's run key, also from a writable editor; the editor's new line below is
  // Shift+Enter, which leaves the cursor's line whole.
  it.each([
    { key: "Control+Enter", readOnly: false, text: "first\nsecond\n", runKeys: 1 },
    { key: "Control+Enter", readOnly: true, text: "first\nsecond\n", runKeys: 1 },
    { key: "Shift+Enter", readOnly: false, text: "first\n\nsecond\n", runKeys: 0 },
    { key: "Shift+Enter", readOnly: true, text: "first\nsecond\n", runKeys: 0 },
  ])("$key in a file (read-only: $readOnly) leaves $text", async ({ key, readOnly, text, runKeys }) => {
    const fileKey = `local:/w:keys-${key}-${readOnly}.py`;
    await show(page, 0, { key: fileKey, content: "first\nsecond\n", readOnly });
    await waitFor(
      () => page.evaluate(() => window.editorFixture.option(0, "readOnly")),
      (shown) => shown === readOnly,
      "the file's read-only state",
    );
    await placeCursor(page, 0, 1, 3);
    const before = await page.evaluate(() => window.editorFixture.log.runKeys);
    await page.keyboard.press(key);
    await waitFor(
      () => editorText(page, 0),
      (shown) => shown === text,
      `the text ${JSON.stringify(text)}`,
    );
    await waitFor(
      () => page.evaluate(() => window.editorFixture.log.runKeys),
      (seen) => seen === before + runKeys,
      `${runKeys} run key(s) at the window`,
    );
    // A key that should not have changed the text had its chance to act: the editor handles keys at once.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(await editorText(page, 0)).toBe(text);
  });

  it("takes the hidden find panel out of the tab order and gives it back when shown", async () => {
    await show(page, 0, { key: "local:/w:find.py", content: "find me\n" });
    await placeCursor(page, 0, 1, 1);
    const tabIndexes = () =>
      page.evaluate(() =>
        [
          ...document.querySelectorAll<HTMLElement>(
            '.find-widget :is(input, textarea, [tabindex], [role="button"], [role="checkbox"])',
          ),
        ].map((control) => control.getAttribute("tabindex")),
      );
    await page.keyboard.press("Control+f");
    await page.locator(".find-widget.visible").waitFor();
    const shown = await tabIndexes();
    expect(shown.some((index) => index !== "-1")).toBe(true);
    await page.keyboard.press("Escape");
    await page.locator(".find-widget.visible").waitFor({ state: "detached" });
    const hidden = await tabIndexes();
    expect(hidden.length).toBe(shown.length);
    expect(hidden.every((index) => index === "-1")).toBe(true);
    await placeCursor(page, 0, 1, 1);
    await page.keyboard.press("Control+f");
    await page.locator(".find-widget.visible").waitFor();
    expect(await tabIndexes()).toEqual(shown);
    await page.keyboard.press("Escape");
  });
});

/** The labels of the open suggestion list, and whether each is a snippet. */
async function suggestions(page: Page): Promise<{ label: string; snippet: boolean }[]> {
  await page.locator(".suggest-widget.visible .monaco-list-row").first().waitFor();
  return page.evaluate(() =>
    [...document.querySelectorAll(".suggest-widget.visible .monaco-list-row")].map((row) => ({
      label: row.querySelector(".label-name")?.textContent ?? "",
      snippet: row.querySelector(".codicon-symbol-snippet") !== null,
    })),
  );
}

/** Asks for the suggestion list (the editor's own command) and waits until it settles. */
async function openSuggestions(page: Page, settled: (seen: { label: string; snippet: boolean }[]) => boolean) {
  await page.keyboard.press("Control+Space");
  return waitFor(() => suggestions(page), settled, "the suggestion list");
}

async function closeSuggestions(page: Page) {
  await page.keyboard.press("Escape");
  await page.locator(".suggest-widget.visible").waitFor({ state: "detached" });
}

describe("looks and settings", () => {
  it.each(["dark", "light"] as const)(
    "colours every editor in the %s theme, with a problem underlined and the suggestion list open",
    async (theme) => {
      await withPage(async (page) => {
        const opposite = ({ dark: "light", light: "dark" } as const)[theme];
        await page.evaluate((theme) => window.editorFixture.applyTheme(theme), opposite);
        await show(page, 1, { key: "local:/w:Other.java", language: "java", name: "Other.java", content: javaSample });
        await show(page, 0, { key: "local:/w:theme.py", content: pythonSample });
        await page.evaluate((theme) => window.editorFixture.applyTheme(theme), theme);
        // The languages' colouring loads with their first file.
        await page.locator(".view-line span span", { hasText: /^def$/ }).waitFor();
        await page
          .locator(".view-line span span", { hasText: /^public$/ })
          .first()
          .waitFor();
        const colours = await page.evaluate(() =>
          [...document.querySelectorAll(".monaco-editor")].map((element) => {
            const keyword = [...element.querySelectorAll(".view-line span span")].find((span) =>
              ["def", "public"].includes(span.textContent ?? ""),
            );
            return {
              background: getComputedStyle(element.querySelector(".monaco-editor-background")!).backgroundColor,
              keyword: keyword ? getComputedStyle(keyword).color : null,
            };
          }),
        );
        const expected =
          theme === "dark"
            ? { background: "rgb(10, 22, 38)", keyword: "rgb(192, 132, 252)" }
            : { background: "rgb(252, 253, 255)", keyword: "rgb(124, 58, 237)" };
        expect(colours).toEqual([expected, expected]);

        // A problem from the live check and the suggestion list, for the eye.
        await placeCursor(page, 0, 6, 22);
        await typeLines(page, "\nif count > 2\npri");
        await waitFor(
          () => page.evaluate(() => window.editorFixture.problems()),
          (seen) => seen.length > 0,
          "a problem",
        );
        await page.locator(".squiggly-error").first().waitFor();
        await openSuggestions(page, (seen) => seen.some(({ label }) => label === "print"));
        await page.screenshot({ path: join(screenshots, `editor-${theme}.png`), animations: "disabled" });
      });
    },
  );

  it("follows the settings at once in every editor and every model, shown or not", async () => {
    await withPage(async (page) => {
      await show(page, 0, { key: "local:/w:hidden.py", content: "hidden = 1\n" });
      await show(page, 0, { key: "local:/w:one.py", content: "one = 1\n" });
      await show(page, 1, { key: "local:/w:Two.java", language: "java", content: "class Two {}\n" });
      const options = () =>
        page.evaluate(() => {
          const fixture = window.editorFixture;
          const read = (slot: 0 | 1) => ({
            fontSize: fixture.option(slot, "fontSize"),
            wordWrap: fixture.option(slot, "wordWrap"),
            lineNumbers: (fixture.option(slot, "lineNumbers") as { renderType: number }).renderType,
            minimap: (fixture.option(slot, "minimap") as { enabled: boolean }).enabled,
            bracketPairs: (fixture.option(slot, "bracketPairColorization") as { enabled: boolean }).enabled,
            whitespace: fixture.option(slot, "renderWhitespace"),
            quickSuggestions: fixture.option(slot, "quickSuggestions"),
            snippets: fixture.option(slot, "snippetSuggestions"),
            tabCompletion: fixture.option(slot, "tabCompletion"),
            acceptOnEnter: fixture.option(slot, "acceptSuggestionOnEnter"),
            onTrigger: fixture.option(slot, "suggestOnTriggerCharacters"),
            showWords: (fixture.option(slot, "suggest") as { showWords: boolean }).showWords,
          });
          return {
            editors: [read(0), read(1)],
            models: ["local:/w:hidden.py", "local:/w:one.py", "local:/w:Two.java"].map(fixture.modelOptions),
          };
        });
      const start = await options();
      expect(start.editors[0]).toEqual({
        fontSize: 13.5,
        wordWrap: "on",
        lineNumbers: 1,
        minimap: true,
        bracketPairs: true,
        whitespace: "none",
        quickSuggestions: { other: "on", comments: "off", strings: "off" },
        snippets: "top",
        tabCompletion: "on",
        acceptOnEnter: "smart",
        onTrigger: true,
        showWords: true,
      });
      expect(start.models).toEqual(Array(3).fill({ tabSize: 4, insertSpaces: true }));

      await page.evaluate(() =>
        window.editorFixture.updateSettings("editor", {
          fontSize: 18,
          tabSize: 2,
          insertSpaces: false,
          wordWrap: false,
          lineNumbers: false,
          minimap: false,
          bracketPairColorization: false,
          renderWhitespace: true,
        }),
      );
      await page.evaluate(() => window.editorFixture.updateSettings("completion", { snippetsFirst: false }));
      const changed = await options();
      expect(changed.editors[1]).toEqual(changed.editors[0]);
      expect(changed.editors[0]).toMatchObject({
        fontSize: 18,
        wordWrap: "off",
        lineNumbers: 0,
        minimap: false,
        bracketPairs: false,
        whitespace: "all",
        snippets: "bottom",
      });
      expect(changed.models).toEqual(Array(3).fill({ tabSize: 2, insertSpaces: false }));

      // The master switch turns every completion option off, whatever the others say.
      await page.evaluate(() => window.editorFixture.updateSettings("completion", { enabled: false }));
      expect((await options()).editors[1]).toMatchObject({
        quickSuggestions: { other: "off", comments: "off", strings: "off" },
        snippets: "none",
        tabCompletion: "off",
        acceptOnEnter: "off",
        onTrigger: false,
        showWords: false,
      });
    });
  });
});

const pythonSample = `import os


def greet(name):
    print(f"Hello, {name}!")
    count = len(name)
    return os.path.basename(name)
`;

const javaSample = `public class Other {
    public static void main(String[] args) {
        System.out.println("Hello");
    }
}
`;

describe("live syntax check", () => {
  let page: Page;
  beforeAll(async () => {
    page = await openFixture();
  });
  afterAll(() => page?.close());

  /** Waits for the shown problems to satisfy a test; how long after the last edit they did. */
  const problemsAfterEdit = (wanted: "some" | "none") =>
    page.evaluate(
      (wanted) =>
        new Promise<{ delay: number; messages: string[] }>((resolve) => {
          const fixture = window.editorFixture;
          const look = () => {
            const problems = fixture.problems();
            if (problems.length > 0 === (wanted === "some")) {
              const lastEdit = fixture.log.changes.at(-1)!.at;
              resolve({ delay: performance.now() - lastEdit, messages: problems.map((p) => p.message) });
            } else {
              setTimeout(look, 5);
            }
          };
          look();
        }),
      wanted,
    );

  it("shows a problem a pause after typing it, and clears it a pause after it is fixed", async () => {
    await show(page, 0, { key: "local:/w:check.py", content: "x = 1\n" });
    await placeCursor(page, 0, 2, 1);
    await page.keyboard.insertText("if x\n    pass\n");
    const shown = await problemsAfterEdit("some");
    expect(shown.messages).toEqual(["Expected ':'"]);
    expect(shown.delay).toBeGreaterThanOrEqual(300);
    // The first check of a page also starts its worker, which a busy machine can take seconds over.
    expect(shown.delay).toBeLessThan(5000);
    await waitFor(
      () => page.evaluate(() => window.editorFixture.markers("local:/w:check.py").length),
      (n) => n === 1,
      "the marker",
    );

    await placeCursor(page, 0, 2, 5);
    await page.keyboard.type(":");
    const cleared = await problemsAfterEdit("none");
    expect(cleared.delay).toBeGreaterThanOrEqual(300);
    expect(cleared.delay).toBeLessThan(5000);
    await waitFor(
      () => page.evaluate(() => window.editorFixture.markers("local:/w:check.py").length),
      (n) => n === 0,
      "no marker",
    );
  });

  it("finds nothing while turned off, and checks again a pause after it is turned on", async () => {
    await show(page, 0, {
      key: "local:/w:Broken.java",
      language: "java",
      content: "class Broken {\n  void f() {\n    int x = 1\n  }\n}\n",
    });
    await waitFor(
      () => page.evaluate(() => window.editorFixture.problems().length),
      (n) => n === 1,
      "the Java problem",
    );
    // Off: no problems at once, without waiting for a check. On: none until the check has run. "At once" is
    // before a timer of the check's pause (300 ms) set just ahead of the switch has fired: a busy machine can
    // hold the page for longer than the pause, but a check started by the switch is due after that timer.
    const switched = (liveDiagnostics: boolean) =>
      page.evaluate(
        (liveDiagnostics) =>
          new Promise<{ after: number; withinPause: boolean; problems: unknown[] }>((resolve) => {
            const fixture = window.editorFixture;
            const start = performance.now();
            let paused = false;
            setTimeout(() => (paused = true), 300);
            void fixture.updateSettings("editor", { liveDiagnostics });
            const look = () => {
              const problems = fixture.problems();
              if (problems.length > 0 === liveDiagnostics)
                resolve({ after: performance.now() - start, withinPause: !paused, problems });
              else setTimeout(look, 5);
            };
            look();
          }),
        liveDiagnostics,
      );
    expect((await switched(false)).withinPause).toBe(true);
    const { after, problems } = await switched(true);
    expect(after).toBeGreaterThanOrEqual(300);
    expect(problems).toEqual([
      { line: 3, column: 14, endLine: 3, endColumn: 15, message: "Expected ';'", severity: "error" },
    ]);
  });
});

// The Python the program would have found, as the workbench passes it on.
const pythonPath = execFileSync("python3", ["-c", "import sys; print(sys.executable)"], { encoding: "utf8" }).trim();

describe("completions", () => {
  let page: Page;
  let nativeRequests = 0;
  beforeAll(async () => {
    page = await openFixture();
    // The helper starts with the first request.
    const engine = () =>
      page.evaluate(
        (pythonPath) =>
          window.editorFixture
            .requestPythonCompletions({
              source: "import os\nos.pa",
              line: 2,
              column: 5,
              fileName: "warm.py",
              pythonPath,
              workspaceRoot: null,
              relativePath: null,
            })
            .then(({ engine }) => engine),
        pythonPath,
      );
    await waitFor(engine, (seen) => seen === "jedi" || seen === "introspect", "the helper", 20);
    page.on("request", (request) => {
      if (request.url().endsWith("/__ipc/python_completions")) nativeRequests += 1;
    });
  }, 120_000);
  afterAll(() => page?.close());

  it("offers path after os.pa from the user's Python, and no snippets there", async () => {
    await show(page, 0, { key: "local:/w:library.py", content: "import os\n", pythonPath });
    await placeCursor(page, 0, 2, 1);
    const before = nativeRequests;
    await page.keyboard.type("os.pa");
    const seen = await waitFor(
      () => suggestions(page),
      (rows) => rows.some(({ label }) => label === "path"),
      "the library's items",
    );
    expect(seen.some(({ snippet }) => snippet)).toBe(false);
    expect(["jedi", "introspect"]).toContain(await page.evaluate(() => window.editorFixture.lastCompletionEngine()));
    expect(nativeRequests).toBeGreaterThan(before);
    await page.keyboard.type("t");
    await waitFor(
      () => suggestions(page),
      (rows) => rows[0]?.label === "path",
      "path on top",
    );
    await page.keyboard.press("Enter");
    expect(await editorText(page, 0)).toBe("import os\nos.path");
  });

  it("lists snippets with the library's items, above or below them as the settings say", async () => {
    await show(page, 0, { key: "local:/w:ordered.py", content: "x = 1\n", pythonPath });
    for (const snippetsFirst of [true, false]) {
      await page.evaluate(
        (snippetsFirst) => window.editorFixture.updateSettings("completion", { snippetsFirst }),
        snippetsFirst,
      );
      await placeCursor(page, 0, 2, 1);
      await page.keyboard.type("pri");
      const rows = await openSuggestions(
        page,
        (rows) => rows.some(({ snippet }) => snippet) && rows.some(({ snippet }) => !snippet),
      );
      expect(rows.filter(({ snippet }) => snippet).map(({ label }) => label)).toEqual(["print"]);
      expect(rows.at(snippetsFirst ? 0 : -1)).toEqual({ label: "print", snippet: true });
      await closeSuggestions(page);
      await page.evaluate(() => window.editorFixture.editor(0)!.trigger("test", "deleteLeft", null));
      await page.evaluate(() => window.editorFixture.setFile("local:/w:ordered.py", { content: "x = 1\n" }));
      await waitFor(
        () => editorText(page, 0),
        (text) => text === "x = 1\n",
        "the text again",
      );
    }
    await page.evaluate(() => window.editorFixture.updateSettings("completion", { snippetsFirst: true }));
  });

  it("expands a snippet at the line's indentation and moves through its stops with Tab", async () => {
    await show(page, 0, { key: "local:/w:snippet.py", content: "def main():\n    x = 1\n", pythonPath });
    await placeCursor(page, 0, 2, 10);
    await page.keyboard.press("Enter");
    await page.keyboard.type("forrange");
    await waitFor(
      () => suggestions(page),
      (rows) => rows[0]?.label === "forrange",
      "the snippet on top",
    );
    await page.keyboard.press("Tab");
    expect(await editorText(page, 0)).toBe("def main():\n    x = 1\n    for i in range(count):\n        pass\n");
    await page.keyboard.type("n");
    await page.keyboard.press("Tab");
    await page.keyboard.type("3");
    await page.keyboard.press("Tab");
    await page.keyboard.type("print(n");
    expect(await editorText(page, 0)).toBe("def main():\n    x = 1\n    for n in range(3):\n        print(n)\n");
  });

  it("offers Java's snippets without asking the helper, and the file's words where snippets do not fit", async () => {
    const key = "local:/w:Words.java";
    await show(page, 0, { key, language: "java", name: "Words.java", content: "class Words {\n  int whatever;\n}\n" });
    const before = nativeRequests;
    await placeCursor(page, 0, 2, 16);
    await page.keyboard.press("Enter");
    await page.keyboard.type("sout");
    await waitFor(
      () => suggestions(page),
      (rows) => rows[0]?.label === "sout",
      "the snippet",
    );
    await page.keyboard.press("Tab");
    await page.keyboard.type("whatever");
    expect(await editorText(page, 0)).toBe("class Words {\n  int whatever;\n  System.out.println(whatever);\n}\n");
    // Snippets answered, so the file's words stay out; after a dot they come (through the editor's worker).
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("wh");
    const typing = await openSuggestions(page, (rows) => rows.some(({ label }) => label === "while"));
    expect(typing.map(({ label }) => label)).not.toContain("whatever");
    await closeSuggestions(page);
    await page.keyboard.type("at.wh");
    const member = await openSuggestions(page, (rows) => rows.some(({ label }) => label === "whatever"));
    expect(member.some(({ snippet }) => snippet)).toBe(false);
    await closeSuggestions(page);
    expect(nativeRequests).toBe(before);
  });

  it("offers nothing at a full stop that ends a comment, where the helper would offer keywords", async () => {
    await show(page, 0, { key: "local:/w:remark.py", content: "import os\n", pythonPath });
    await placeCursor(page, 0, 2, 1);
    await page.keyboard.type("total = 2  # with their sides");
    await new Promise((resolve) => setTimeout(resolve, 600));
    await expect.poll(() => page.locator(".suggest-widget.visible .monaco-list-row").count()).toBe(0);
    const before = nativeRequests;
    await page.keyboard.type(".");
    await new Promise((resolve) => setTimeout(resolve, 600));
    await expect.poll(() => page.locator(".suggest-widget.visible .monaco-list-row").count()).toBe(0);
    expect(nativeRequests).toBe(before);
    // The same line's code still has its members.
    await page.keyboard.press("Home");
    await page.keyboard.type("os.pa");
    await waitFor(
      () => suggestions(page),
      (rows) => rows.some(({ label }) => label === "path"),
      "the library's items",
    );
    await closeSuggestions(page);
  });

  it("asks the helper nothing while library items are off, and offers nothing while completions are off", async () => {
    await show(page, 0, { key: "local:/w:quiet.py", content: "import os\n", pythonPath });
    await page.evaluate(() => window.editorFixture.updateSettings("completion", { library: false }));
    const before = nativeRequests;
    await placeCursor(page, 0, 2, 1);
    await page.keyboard.type("os.pa");
    await page.keyboard.press("Control+Space");
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(nativeRequests).toBe(before);
    await page.keyboard.press("Escape");

    await page.evaluate(() => window.editorFixture.updateSettings("completion", { library: true, enabled: false }));
    await page.keyboard.type("\npri");
    await page.keyboard.press("Control+Space");
    await new Promise((resolve) => setTimeout(resolve, 600));
    await expect.poll(() => page.locator(".suggest-widget.visible .monaco-list-row").count()).toBe(0);
    expect(nativeRequests).toBe(before);
    await page.evaluate(() => window.editorFixture.updateSettings("completion", { enabled: true }));
  });
});

describe("the first completion of a new profile", () => {
  // A program of its own, whose home holds no cache of the completion library yet, as a new user's.
  let fresh: RunningServer;
  let page: Page;
  beforeAll(async () => {
    fresh = await startProgram();
    page = await openEditorPage(browser, fresh, files, policy, (fault) => pageFaults.push(fault));
  });
  afterAll(async () => {
    await page?.close();
    await fresh?.stop();
  });

  it("offers path after os.pa typed first thing", async () => {
    await show(page, 0, { key: "local:/w:first.py", content: "import os\n", pythonPath });
    await placeCursor(page, 0, 2, 1);
    await page.keyboard.type("os.pa");
    // The first request starts the helper (up to 20 seconds) and asks it once (up to 6 more).
    await page.locator(".suggest-widget.visible .monaco-list-row").first().waitFor({ timeout: 40_000 });
    await waitFor(
      () => suggestions(page),
      (rows) => rows.some(({ label }) => label === "path"),
      "the library's items",
    );
    expect(["jedi", "introspect"]).toContain(await page.evaluate(() => window.editorFixture.lastCompletionEngine()));
  }, 90_000);
});

describe("a large file", () => {
  /** Types a text and gives the frames that took longer than 50 ms from the first key to the last. */
  async function typingFrames(page: Page, text: string): Promise<number[]> {
    await page.evaluate(() => {
      const seen: number[] = [];
      const observer = new PerformanceObserver((list) =>
        seen.push(...list.getEntries().map((entry) => entry.duration)),
      );
      observer.observe({ type: "long-animation-frame" });
      Object.assign(window, { typingFrames: { seen, observer } });
    });
    await page.keyboard.type(text);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return page.evaluate(() => {
      const { seen, observer } = (
        window as unknown as { typingFrames: { seen: number[]; observer: PerformanceObserver } }
      ).typingFrames;
      observer.disconnect();
      return seen;
    });
  }

  it("opens and takes typing without a visible stall, its check running off the page's thread", async () => {
    await withPage(async (page) => {
      // The same typing into a small file first, once to warm up and once as the measure of a keystroke here.
      await show(page, 0, { key: "local:/w:small.py", content: largePythonFile(40) });
      await page.evaluate(() => window.editorFixture.reveal(0, 20, 1));
      await typingFrames(page, " # a comment typed into a small file");
      await page.keyboard.press("Enter");
      const small = await typingFrames(page, " # a comment typed into a small file");

      const content = largePythonFile(5000);
      const start = await page.evaluate((content) => {
        const start = performance.now();
        window.editorFixture.show(0, { key: "local:/w:large.py", content });
        return start;
      }, content);
      const opened = await waitFor(
        () =>
          page.evaluate(
            ([start, lines]) => {
              const model = window.editorFixture.editor(0)?.getModel();
              const shown = model?.getLineCount() === lines && document.querySelector(".view-lines")?.textContent;
              return shown && shown.includes("work_0(") ? performance.now() - start : null;
            },
            [start, content.split("\n").length] as const,
          ),
        (elapsed) => elapsed !== null,
        "the large file",
        800,
      );
      await page.evaluate(() => window.editorFixture.reveal(0, 2500, 1));
      // The request reaches the editor with the page's next render: the typing below goes where the cursor is.
      await waitFor(
        () => page.evaluate(() => window.editorFixture.editor(0)!.getPosition()?.lineNumber),
        (line) => line === 2500,
        "the cursor on line 2500",
      );
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const large = await typingFrames(page, " # a comment typed into a large file");
      // An error typed there is found a pause later by the check, which parses the whole file.
      await page.keyboard.press("Home");
      await page.keyboard.type("if x ");
      const problems = await waitFor(
        () => page.evaluate(() => window.editorFixture.problems()),
        (seen) => seen.some((problem) => problem.line === 2500),
        "the problem in the large file",
        400,
      );
      expect(problems.map((problem) => problem.line)).toContain(2500);
      // Bounds that a frozen page breaks, not a busy machine: the figures themselves are bench/typing.mjs's.
      expect(opened).toBeLessThan(15_000);
      expect(Math.max(0, ...large)).toBeLessThan(Math.max(1000, 4 * Math.max(0, ...small)));
    });
  }, 120_000);
});

describe("the page policy", () => {
  it("was never violated, and the editor's workers are the page's own assets", async () => {
    await withPage(async (page) => {
      await show(page, 0, {
        key: "local:/w:Policy.java",
        language: "java",
        content: "class Policy {\n  int counter;\n}\n",
      });
      await placeCursor(page, 0, 3, 2);
      await page.keyboard.type("\ncounter.cou");
      await openSuggestions(page, (rows) => rows.some(({ label }) => label === "counter"));
      await waitFor(
        () => page.evaluate(() => window.editorFixture.problems().length),
        (n) => n > 0,
        "a problem",
      );
      const workers = await page.evaluate(() =>
        performance
          .getEntriesByType("resource")
          .map((entry) => new URL(entry.name))
          .filter((url) => /worker/.test(url.pathname))
          .map(
            (url) =>
              `${url.origin === location.origin ? "own" : url.origin} ${url.pathname.replace(/-[\w-]+\.js$/, ".js")}`,
          ),
      );
      expect(workers.sort()).toEqual([
        "own /__fixture/editor/assets/editor.worker.js",
        "own /__fixture/editor/assets/syntaxCheck.worker.js",
      ]);
    });
    expect(pageFaults).toEqual([]);
  });
});
