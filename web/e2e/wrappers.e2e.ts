// Every page-side client of a native command, called inside the real page against the real program
// (`tavelorn --serve`): its success, and one failure with the native side's own text.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { bundleForPage } from "./support/bundle";
import { startProgram, type RunningServer } from "./support/server";

type Wrappers = typeof import("./fixtures/wrappers");
declare global {
  interface Window {
    __wrappers: Wrappers;
  }
}

let program: RunningServer;
let browser: Browser;
let page: Page;
let scratch: string;
let root: string;
let openerLog: string;
const dialogAnswers: (string | null)[] = [];

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "tavelorn-wrappers-"));
  root = join(scratch, "work folder");
  mkdirSync(join(root, "src"), { recursive: true });
  // The desktop's openers, replaced by ones that only write down what they were given.
  const bin = join(scratch, "bin");
  openerLog = join(scratch, "opened.log");
  mkdirSync(bin);
  for (const name of ["xdg-open", "gio"]) {
    writeFileSync(join(bin, name), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${openerLog}'\n`);
    chmodSync(join(bin, name), 0o755);
  }
  program = await startProgram({ env: { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" } });
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on("dialog", (dialog) => {
    const answer = dialogAnswers.shift();
    void (answer === null || answer === undefined ? dialog.dismiss() : dialog.accept(answer));
  });
  await page.goto(program.url);
  await page.locator(".window > .status-bar").waitFor();
  await page.evaluate(await bundleForPage(new URL("./fixtures/wrappers.ts", import.meta.url), "__wrappers"));
  await page.evaluate(() => window.__wrappers.stopListening);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

/** Calls one client inside the page; a failure comes back as its message. */
async function call<K extends keyof Wrappers>(
  name: K,
  ...args: Wrappers[K] extends (...a: infer A) => unknown ? A : never
): Promise<{ value?: unknown; error?: string }> {
  return page.evaluate(
    async ([name, args]) => {
      const fn = window.__wrappers[name] as (...a: unknown[]) => Promise<unknown>;
      try {
        const value = await fn(...args);
        if (value === undefined) return { value };
        // Bytes travel back to the test as plain lists of numbers.
        return { value: JSON.parse(JSON.stringify(value, (_, v) => (v instanceof Uint8Array ? Array.from(v) : v))) };
      } catch (error) {
        return { error: error instanceof Error ? error.message : String(error) };
      }
    },
    [name, args] as const,
  );
}

const waitFor = async <T>(read: () => Promise<T>, done: (value: T) => boolean, what: string) => {
  for (let tries = 0; tries < 300; tries++) {
    const value = await read();
    if (done(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`waited in vain for ${what}`);
};

describe("file commands", () => {
  it("write, read, list, create, copy, rename and delete, each with its refusal", async () => {
    expect(await call("writeLocalFile", root, "src/main.py", "print('hi')\n")).toEqual({ value: undefined });
    expect(readFileSync(join(root, "src/main.py"), "utf8")).toBe("print('hi')\n");
    expect(await call("writeLocalFile", root, "../outside.py", "x")).toEqual({
      error: "path leaves the assigned folder",
    });
    expect(existsSync(join(scratch, "outside.py"))).toBe(false);

    expect(await call("readLocalFile", root, "src/main.py")).toEqual({ value: "print('hi')\n" });
    writeFileSync(join(root, "picture.bin"), Buffer.from([0, 159, 146, 150, 0, 255]));
    expect(await call("readLocalFile", root, "picture.bin")).toEqual({
      error: "this file is not text, so it cannot be opened",
    });

    expect(await call("createLocalFolder", root, "src/pkg")).toEqual({ value: undefined });
    expect(await call("createLocalFolder", root, "../pkg")).toEqual({ error: "path leaves the assigned folder" });
    expect(await call("createLocalFile", root, "src/pkg/Main.java", "class Main {}\n")).toEqual({ value: undefined });
    expect((await call("createLocalFile", root, "src/pkg/Main.java", "again")).error).toBeTruthy();
    expect(readFileSync(join(root, "src/pkg/Main.java"), "utf8")).toBe("class Main {}\n");

    expect(await call("copyLocalFile", root, "src/main.py", "src/main copy.py")).toEqual({ value: undefined });
    expect((await call("copyLocalFile", root, "src/absent.py", "src/b.py")).error).toBeTruthy();
    expect(await call("renameLocalEntry", root, "src/main copy.py", "src/second.py")).toEqual({ value: undefined });
    expect((await call("renameLocalEntry", root, "src/second.py", "src/main.py")).error).toBeTruthy();

    const listed = await call("listLocalEntries", root);
    expect(listed).toEqual({
      value: {
        stamp: expect.stringMatching(/^[0-9a-f]{16}$/),
        entries: expect.arrayContaining([
          { relative: "src", name: "src", kind: "folder", language: null },
          { relative: "src/pkg", name: "pkg", kind: "folder", language: null },
          { relative: "src/main.py", name: "main.py", kind: "file", language: "python" },
          { relative: "src/second.py", name: "second.py", kind: "file", language: "python" },
          { relative: "src/pkg/Main.java", name: "Main.java", kind: "file", language: "java" },
        ]),
        files: {},
      },
    });
    // Asked with the stamp it holds, an unchanged folder answers with the stamp alone.
    const { stamp } = (listed as { value: { stamp: string } }).value;
    expect(await call("listLocalEntries", root, stamp)).toEqual({ value: { stamp, entries: null, files: {} } });
    expect(await call("listLocalEntries", join(scratch, "absent"))).toEqual({ error: expect.any(String) });

    expect(await call("deleteLocalEntry", root, "src/pkg")).toEqual({ value: undefined });
    expect(existsSync(join(root, "src/pkg"))).toBe(false);
    expect(await call("deleteLocalEntry", root, "src/pkg")).toEqual({ error: expect.any(String) });
  });

  it("imports dropped files and reads a preview's bytes", async () => {
    const dropped = join(scratch, "dropped");
    mkdirSync(join(dropped, "lesson"), { recursive: true });
    writeFileSync(join(dropped, "lesson", "a.py"), "a = 1\n");
    expect(await call("importExternalEntries", root, null, [join(dropped, "lesson")])).toEqual({ value: 2 });
    expect(readFileSync(join(root, "lesson", "a.py"), "utf8")).toBe("a = 1\n");
    expect(await call("importExternalEntries", root, null, [join(scratch, "absent")])).toEqual({
      error: "dropped path not found: No such file or directory (os error 2)",
    });

    writeFileSync(join(root, "report.PDF"), "%PDF-1.4\n");
    expect(await call("loadFilePreview", root, "report.PDF", "report.PDF", "work folder")).toEqual({
      value: {
        root,
        relative: "report.PDF",
        name: "report.PDF",
        context: "work folder",
        kind: "pdf",
        bytes: [...Buffer.from("%PDF-1.4\n")],
      },
    });
    expect(await call("loadFilePreview", root, "gone.pdf", "gone.pdf", "work folder")).toEqual({
      error: "path is not a file",
    });
  });

  it("hands entries and addresses to the desktop, and refuses addresses that are not ours", async () => {
    writeFileSync(openerLog, "");
    expect(await call("openLocalFileExternally", root, "src/main.py")).toEqual({ value: undefined });
    expect(await call("revealLocalEntry", root, "src/main.py")).toEqual({ value: undefined });
    expect(await call("openWebUrl", "http://localhost:3000/projects/p1")).toEqual({ value: undefined });
    expect(await call("openWebUrl", "https://example.com/")).toEqual({ error: "that address is not part of Tavelorn" });
    expect(await call("openLocalFileExternally", root, "src/gone.py")).toEqual({ error: "path is not a file" });
    const opened = await waitFor(
      async () => readFileSync(openerLog, "utf8").split("\n").filter(Boolean),
      (lines) => lines.length >= 3,
      "the three hand-offs",
    );
    expect(opened.sort()).toEqual(
      [join(root, "src"), join(root, "src", "main.py"), "http://localhost:3000/projects/p1"].sort(),
    );
  });

  it("picks a folder through the page's own prompt on the development server", async () => {
    dialogAnswers.push(root, null);
    expect(await call("pickLocalFolder")).toEqual({ value: root });
    expect(await call("pickLocalFolder")).toEqual({ value: null });
  });
});

describe("online workspace hand-offs", () => {
  it("reads dropped projects and prepares a drag", async () => {
    const dropped = join(scratch, "project");
    mkdirSync(join(dropped, "pkg"), { recursive: true });
    writeFileSync(join(dropped, "pkg", "tool.py"), "x = 2\n");
    writeFileSync(join(dropped, "notes.txt"), "skipped\n");
    expect(await call("readExternalProjectEntries", [dropped])).toEqual({
      value: [
        { relative: "project", name: "project", kind: "folder", content: null, language: null },
        { relative: "project/pkg", name: "pkg", kind: "folder", content: null, language: null },
        { relative: "project/pkg/tool.py", name: "tool.py", kind: "file", content: "x = 2\n", language: "python" },
      ],
    });
    expect(await call("readExternalProjectEntries", [join(dropped, "notes.txt")])).toEqual({
      error: "No supported .py or .java files or folders were dropped.",
    });

    const drag = await call("prepareWorkspaceDrag", [
      { relative: "demo", kind: "folder", content: null },
      { relative: "demo/main.py", kind: "file", content: "print(1)\n" },
    ]);
    expect(typeof drag.value).toBe("string");
    expect(readFileSync(join(drag.value as string, "main.py"), "utf8")).toBe("print(1)\n");
    expect(await call("prepareWorkspaceDrag", [])).toEqual({ error: "nothing was selected for download" });
  });
});

describe("runs, terminals and completions", () => {
  it("detects the toolchain and runs a program once, with its failures in the result", async () => {
    const toolchain = (await call("detectToolchain")).value as { python: string | null };
    expect(toolchain.python).toBeTruthy();
    const ran = await call("runProgram", {
      language: "python",
      entryFileName: "main.py",
      source: "print(input()[::-1])\n",
      stdin: "olleh\n",
      timeoutMs: 20_000,
    });
    expect(ran.value).toMatchObject({ kind: "completed", stdout: "hello\n", exit_code: 0 });
    const broken = await call("runProgram", {
      language: "java",
      entryFileName: "Main.java",
      source: "public class Main { broken }\n",
      stdin: "",
      timeoutMs: 60_000,
    });
    expect(broken.value).toMatchObject({ kind: "compile_error", exit_code: expect.any(Number) });
  }, 120_000);

  it("runs a program interactively and streams its output as terminal events", async () => {
    const started = await call("startInteractiveRun", "run-1", {
      language: "python",
      entryFileName: "greet.py",
      source: "name = input('name? ')\nprint('hello', name)\n",
      workspaceRoot: null,
      relativePath: "src/greet.py",
      cols: 80,
      rows: 24,
    });
    expect(started).toEqual({ value: undefined });
    await waitFor(
      () => page.evaluate(() => window.__wrappers.terminalText["run-1"] ?? ""),
      (t) => t.includes("name?"),
      "the prompt",
    );
    expect(await call("writeTerminal", "run-1", "Ana\r")).toEqual({ value: undefined });
    await waitFor(
      () => page.evaluate(() => window.__wrappers.terminalExits),
      (e) => e.some((x) => x.sessionId === "run-1"),
      "the exit",
    );
    await expect.poll(() => page.evaluate(() => window.__wrappers.terminalText["run-1"])).toContain("hello Ana");
    await expect
      .poll(() => page.evaluate(() => window.__wrappers.terminalExits.find((x) => x.sessionId === "run-1")))
      .toEqual({
        sessionId: "run-1",
        exitCode: 0,
      });
    expect(
      await call("startInteractiveRun", " ", {
        language: "python",
        entryFileName: "a.py",
        source: "",
        workspaceRoot: null,
        cols: 80,
        rows: 24,
      }),
    ).toEqual({ error: "terminal session id is empty" });
  }, 60_000);

  it("spawns a shell in the folder, types into it, resizes and ends it", async () => {
    expect(await call("spawnTerminal", "shell-1", root, 100, 30)).toEqual({ value: undefined });
    expect(await call("resizeTerminal", "shell-1", 120, 40)).toEqual({ value: undefined });
    expect(await call("writeTerminal", "shell-1", 'echo "cols=$(tput cols) in $(basename "$PWD")"\r')).toEqual({
      value: undefined,
    });
    await waitFor(
      () => page.evaluate(() => window.__wrappers.terminalText["shell-1"] ?? ""),
      (text) => text.includes("cols=120 in work folder"),
      "the shell's answer",
    );
    expect(await call("killTerminal", "shell-1")).toEqual({ value: undefined });
    await waitFor(
      () => page.evaluate(() => window.__wrappers.terminalExits),
      (e) => e.some((x) => x.sessionId === "shell-1"),
      "the exit",
    );
    expect(await call("spawnTerminal", "shell-2", join(root, "src", "main.py"), 80, 24)).toEqual({
      error: expect.any(String),
    });
    expect(await call("writeTerminal", "shell-1", "x")).toEqual({ error: "terminal session is not running" });
    expect(await call("resizeTerminal", "shell-1", 80, 24)).toEqual({ error: "terminal session is not running" });
    expect(await call("killTerminal", "shell-1")).toEqual({ error: "terminal session is not running" });
  }, 60_000);

  it("completes Python code with the user's Python", async () => {
    // Debian's Python, which has the completion library that scripts/setup installs.
    const request = {
      source: "import os\nos.pa",
      line: 2,
      column: 5,
      fileName: "main.py",
      pythonPath: "/usr/bin/python3",
      workspaceRoot: null,
      relativePath: null,
    };
    // A fresh home has no completion cache: the first answer builds it, which a busy machine may not finish
    // within one request's limit ("unavailable", no items). What it built is kept, so asking again gets there.
    const labels = async () => {
      const answer = await call("pythonCompletions", request);
      // (A failed call is seen as its error, which the poll's message then shows.)
      const reply = answer.value as { items: { label: string }[] } | undefined;
      return reply ? reply.items.map((item) => item.label) : [answer.error];
    };
    await expect.poll(labels, { timeout: 50_000, interval: 1000 }).toContain("path");
    expect(await call("pythonCompletions", { ...request, workspaceRoot: root, relativePath: "../x.py" })).toEqual({
      error: "path leaves the assigned folder",
    });
  }, 60_000);
});
