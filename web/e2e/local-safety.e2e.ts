// What the local folder's files can and cannot do to the student's computer and work, in the real program
// (`tavelorn --serve`) over a real folder: names that would type shell commands are never typed into the
// terminal, another program's edits are neither lost nor written over unasked, and a save or a new file
// that cannot happen says so.
import { readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows, editorText, focusEditor } from "./support/editor";
import { startJourney, type Journey } from "./support/journey";
import { folderWith, openFolderFromMenu, openTreeFile, recordExplorerMessages, treeItem } from "./support/localFolder";
import { chooseMenu } from "./support/menus";
import { fillDisk, mountSmallDisk, unmountSmallDisk } from "./support/smallDisk";
import { screenText } from "./support/terminal";
import { statusBar } from "./support/workbench";

let journey: Journey;
let page: Page;
const folders: string[] = [];

beforeAll(async () => {
  journey = await startJourney();
  page = journey.page;
}, 120_000);
afterAll(async () => {
  await journey?.close();
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});

const onDisk = (folder: string, relative: string) => readFileSync(join(folder, relative), "utf8");
const saveState = () => statusBar(page).innerText();

/** Every file name under `folder`, at any depth. */
function namesUnder(folder: string): string[] {
  return readdirSync(folder, { recursive: true, encoding: "utf8" }).map((path) => path.split("/").pop()!);
}

const terminalText = () => screenText(page, "Local workspace terminal");

describe("runs of files whose names hold control characters", () => {
  // Each character is one a shell's line editor acts on even inside quotes.
  const controls = [
    { what: "Ctrl-U", text: "\u0015" },
    { what: "CR", text: "\r" },
    { what: "LF", text: "\n" },
    { what: "ESC", text: "\u001b" },
    { what: "the end of a bracketed paste", text: "\u001b[201~" },
    { what: "a quote and Ctrl-C", text: "'\u0003" },
    { what: "DEL", text: "\u007f" },
    { what: "a C1 character", text: "\u009b" },
  ];
  const refusedName = (index: number) => `${index}-x${controls[index]!.text}touch MARKER\r.py`;
  const notice = "This file's name holds a control character; rename it to run it.";

  it("are refused with a notice, by the Run button and by the key, and a plain file still runs", async () => {
    const entries: Record<string, string> = { "plain.py": 'print("plain " + "ran")\n' };
    controls.forEach((_, index) => (entries[refusedName(index)] = 'print("refused " + "ran")\n'));
    const folder = folderWith(folders, entries);
    await openFolderFromMenu(journey, folder);

    const runEach = async (how: "button" | "key") => {
      for (const index of controls.keys()) {
        await page.locator(`[role="treeitem"][data-relative^="${index}-x"]`).click();
        await editorShows(page, `${index}-x`);
        await chooseMenu(page, "Terminal", "Clear Terminal");
        await expect.poll(terminalText, { timeout: 10_000 }).not.toContain(notice);
        if (how === "button") {
          await page.getByRole("button", { name: "Run", exact: true }).click();
        } else {
          await focusEditor(page);
          await page.keyboard.press("F5");
        }
        await expect.poll(terminalText, { timeout: 10_000 }).toContain(notice);
      }
    };
    await runEach("button");
    await runEach("key");

    await page.locator('[role="treeitem"][data-relative="plain.py"]').click();
    await editorShows(page, "plain.py");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await expect.poll(terminalText, { timeout: 30_000 }).toContain("plain ran");
    const everything = [...namesUnder(folder), ...namesUnder(journey.program.home)];
    expect(everything.filter((name) => name.includes("MARKER") && !(name in entries))).toEqual([]);
    expect(await terminalText()).not.toContain("refused ran");
  }, 180_000);
});

describe("another program's change to an open file", () => {
  /** Opens a folder whose `changed.py` holds one line, and types `typed` at the end of that line. */
  async function typeIntoOpenFile(typed: string) {
    const folder = folderWith(folders, { "changed.py": "print('one')\n" });
    await openFolderFromMenu(journey, folder);
    await openTreeFile(page, "changed.py");
    await focusEditor(page);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("End");
    await page.keyboard.type(typed);
    return folder;
  }

  it("shows the new text when nothing is typed", async () => {
    const folder = folderWith(folders, { "changed.py": "print('one')\n" });
    await openFolderFromMenu(journey, folder);
    await openTreeFile(page, "changed.py");
    writeFileSync(join(folder, "changed.py"), "print('two')\n");
    await expect.poll(() => editorText(page), { timeout: 10_000 }).toBe("print('two')\n");
    await expect.poll(saveState).toContain("Saved");
  });

  it("shows the new text after typing that was saved, and typing goes on from it", async () => {
    const folder = await typeIntoOpenFile("#");
    await expect.poll(() => onDisk(folder, "changed.py"), { timeout: 10_000 }).toBe("print('one')#\n");
    await expect.poll(saveState, { timeout: 10_000 }).toContain("Saved");

    // Another program puts back the text the editor started with.
    writeFileSync(join(folder, "changed.py"), "print('one')\n");
    await expect.poll(() => editorText(page), { timeout: 10_000 }).toBe("print('one')\n");
    await page.keyboard.press("Control+End");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("End");
    await page.keyboard.type("!");
    await expect.poll(() => onDisk(folder, "changed.py"), { timeout: 10_000 }).toBe("print('one')!\n");
    await expect.poll(() => editorText(page), { timeout: 10_000 }).toBe("print('one')!\n");
  });

  it.each([
    { choice: "Save my version", editor: "print('one')#\n", disk: "print('one')#\n" },
    { choice: "Load the file from disk", editor: "print('three')\n", disk: "print('three')\n" },
  ])("keeps both texts under pending typing until the student chooses $choice", async ({ choice, editor, disk }) => {
    const folder = await typeIntoOpenFile("#");
    // Another program writes while the typing waits for its save.
    writeFileSync(join(folder, "changed.py"), "print('three')\n");

    const notice = page.locator('[data-editor-group="primary"] .editor-disk-conflict');
    await notice.waitFor({ timeout: 10_000 });
    await expect.poll(() => notice.innerText()).toContain("Another program changed this file on disk");
    await expect.poll(saveState, { timeout: 10_000 }).toContain("Not saved");
    await expect.poll(() => editorText(page)).toBe("print('one')#\n");
    // More typing and the save command still leave the other program's text alone.
    await page.keyboard.type(" ");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Control+s");
    await expect.poll(saveState, { timeout: 10_000 }).toContain("Not saved");
    expect(onDisk(folder, "changed.py")).toBe("print('three')\n");

    await notice.getByRole("button", { name: choice }).click();
    await notice.waitFor({ state: "detached", timeout: 10_000 });
    await expect.poll(() => onDisk(folder, "changed.py"), { timeout: 10_000 }).toBe(disk);
    await expect.poll(() => editorText(page), { timeout: 10_000 }).toBe(editor);
    await expect.poll(saveState, { timeout: 10_000 }).toContain("Saved");
  });
});

describe("a save that cannot happen", () => {
  it.each([
    { removed: "the file's folder", file: "sub/app.py", gone: "sub" },
    { removed: "the open folder itself", file: "app.py", gone: "." },
  ])("ends Saving… with the failure when $removed is removed, and keeps the typing", async ({ file, gone }) => {
    const folder = folderWith(folders, { [file]: "x = 1\n" });
    await openFolderFromMenu(journey, folder);
    await openTreeFile(page, file);
    rmSync(join(folder, gone), { recursive: true, force: true });
    await focusEditor(page);
    await page.keyboard.type("# typed");
    await expect.poll(saveState, { timeout: 10_000 }).toContain("Not saved: ");
    expect(await saveState()).not.toContain("Saving…");
    expect(await editorText(page)).toContain("# typed");
  });
});

describe("a new file on a full disk", () => {
  // The folder is a small file system of its own, which only root may mount (as CI runs).
  it.runIf(process.getuid?.() === 0)(
    "keeps saying why New Python File failed while the folder is listed again and again, until the next action",
    { timeout: 120_000 },
    async () => {
      const folder = folderWith(folders, {});
      const cannotMount = mountSmallDisk(folder, "256k", "0755");
      if (cannotMount !== null) throw new Error(cannotMount);
      try {
        writeFileSync(join(folder, "notes.txt"), "kept\n");
        fillDisk(join(folder, "filler.bin"));
        await openFolderFromMenu(journey, folder);
        await treeItem(page, "notes.txt").waitFor();
        const messages = await recordExplorerMessages(page);
        const line = page.locator(".local-tree > .side-empty");
        const full = "cannot create file: No space left on device (os error 28)";

        await chooseMenu(page, "File", "New Python File");
        await expect.poll(() => line.allTextContents()).toEqual([full]);
        // The folder is listed every second: for several seconds the sentence neither goes nor comes back.
        await page.evaluate(() => {
          const seen = window as unknown as { explorerLinesGone: number };
          seen.explorerLinesGone = 0;
          new MutationObserver((records) => {
            for (const record of records) {
              record.removedNodes.forEach((node) => {
                if (node instanceof Element && node.classList.contains("side-empty")) seen.explorerLinesGone += 1;
              });
            }
          }).observe(document.querySelector(".local-tree")!, { childList: true });
        });
        await new Promise((resolve) => setTimeout(resolve, 6_000));
        await expect
          .poll(() => page.evaluate(() => (window as unknown as { explorerLinesGone: number }).explorerLinesGone))
          .toBe(0);
        await expect.poll(() => line.allTextContents()).toEqual([full]);
        expect(await messages()).toEqual([full]);
        expect(namesUnder(folder).sort()).toEqual(["filler.bin", "notes.txt"]);

        // The student's next action in the explorer takes it off.
        await page.getByRole("button", { name: "Refresh", exact: true }).click();
        await treeItem(page, "notes.txt").waitFor();
        await expect.poll(() => line.count()).toBe(0);
      } finally {
        // The program still has the folder open.
        unmountSmallDisk(folder, true);
      }
    },
  );
});
