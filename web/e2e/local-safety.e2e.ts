// What the local folder's files can and cannot do to the student's computer and work, in the real program
// (`tavelorn --serve`) over a real folder: names that would type shell commands are never typed into the
// terminal.
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows, focusEditor } from "./support/editor";
import { startJourney, type Journey } from "./support/journey";
import { openLocalFolder } from "./support/localFolder";
import { chooseMenu } from "./support/menus";
import { screenText } from "./support/terminal";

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

function folderWith(entries: Record<string, string>): string {
  const folder = mkdtempSync(join(tmpdir(), "tavelorn-safety-"));
  folders.push(folder);
  for (const [name, text] of Object.entries(entries)) writeFileSync(join(folder, name), text);
  return folder;
}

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
    const folder = folderWith(entries);
    await openLocalFolder(journey, folder);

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
