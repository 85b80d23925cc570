// What the workbench's screens say is so from the moment they say it, in the real program over a real
// folder: the explorer at start, the status bar's cursor as files change, and the local terminal after a
// run it refused.
import { rmSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { focusEditor, group, tab } from "./support/editor";
import { startJourney, type Journey } from "./support/journey";
import { folderWith, openFolderFromMenu, openTreeFile, treeItem } from "./support/localFolder";
import { chooseMenu } from "./support/menus";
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

describe("the local explorer at start", () => {
  it("never says the stored folder is empty before its listing has answered", { timeout: 120_000 }, async () => {
    const folder = folderWith(folders, { "first.py": "print(1)\n", "second.py": "print(2)\n" });
    await openFolderFromMenu(journey, folder);
    await treeItem(page, "first.py").waitFor();
    // Kept from before the page's own scripts run: every sentence the side panel shows, however briefly.
    await page.context().addInitScript(() => {
      const seen = new Set<string>();
      (window as unknown as { sideSentences: Set<string> }).sideSentences = seen;
      new MutationObserver(() => {
        document.querySelectorAll(".side-panel .side-empty").forEach((line) => seen.add(line.textContent ?? ""));
      }).observe(document, { childList: true, subtree: true, characterData: true });
    });
    // A start on a busy machine may take long: what counts is what shows before the files.
    await page.reload();
    await treeItem(page, "second.py").waitFor({ timeout: 60_000 });
    const seen = await page.evaluate(() => [...(window as unknown as { sideSentences: Set<string> }).sideSentences]);
    expect(seen).toEqual([]);
  });
});

describe("the status bar's cursor", () => {
  it("is the shown file's from the moment it shows, in either group", async () => {
    const eight = Array.from({ length: 8 }, (_, index) => `x${index} = ${index}`).join("\n");
    const folder = folderWith(folders, { "eight.py": eight, "one.py": "print(1)" });
    await openFolderFromMenu(journey, folder);
    const where = async () => /Ln \d+, Col \d+/.exec(await statusBar(page).innerText())?.[0] ?? null;

    await openTreeFile(page, "eight.py");
    await focusEditor(page);
    await expect.poll(where).toBe("Ln 8, Col 7");
    await openTreeFile(page, "one.py");
    await expect.poll(where).toBe("Ln 1, Col 1");

    // Split: eight.py moves into a new group's editor, which starts at its top, and one.py shows in the first
    // group again. Each group keeps its own cursor; the focused group's is the one shown.
    await tab(page, "eight.py").click();
    await focusEditor(page);
    await expect.poll(where).toBe("Ln 8, Col 7");
    await chooseMenu(page, "View", "Split Editor Right");
    const second = group(page, "secondary").locator(".monaco-editor");
    await second.waitFor();
    await expect.poll(where).toBe("Ln 1, Col 1");
    await second.click({ position: { x: 120, y: 24 } });
    await page.keyboard.press("Control+End");
    await expect.poll(where).toBe("Ln 8, Col 7");
    await group(page, "primary").locator(".tab", { hasText: "one.py" }).click();
    await expect.poll(where).toBe("Ln 1, Col 1");
    await group(page, "secondary").locator(".tab", { hasText: "eight.py" }).click();
    await expect.poll(where).toBe("Ln 8, Col 7");
    await chooseMenu(page, "View", "Join");
  });
});

describe("the local terminal after a refused run", () => {
  /** The screen's rows, blank ones at the end left out. */
  const rows = async () => {
    const lines = (await screenText(page, "Local workspace terminal")).split("\n").map((line) => line.trimEnd());
    while (lines.length > 0 && lines.at(-1) === "") lines.pop();
    return lines;
  };

  it("shows the shell's prompt again below the notice, and what is typed next goes behind it", async () => {
    const source = "package geometry;\n\npublic class Area {\n    public static void main(String[] a) {}\n}\n";
    const folder = folderWith(folders, { "Area.java": source });
    await openFolderFromMenu(journey, folder);
    await openTreeFile(page, "Area.java");
    await chooseMenu(page, "Terminal", "Clear Terminal");
    const terminal = page.getByRole("region", { name: "Local workspace terminal", exact: true });
    await terminal.click();
    await page.keyboard.press("Enter");
    // The prompt the shell draws, as the last row of its screen.
    let prompt = "";
    await expect.poll(async () => ((prompt = (await rows()).at(-1) ?? ""), prompt), { timeout: 30_000 }).not.toBe("");

    await page.getByRole("button", { name: "Run", exact: true }).click();
    // The notice wraps on a narrow screen: its rows are read as one text.
    const notice = "Area.java declares package geometry, so it must be in a folder geometry/.";
    await expect.poll(async () => (await rows()).join(""), { timeout: 10_000 }).toContain(notice);
    await expect.poll(async () => (await rows()).at(-1)).toBe(prompt);

    await terminal.click();
    await page.keyboard.type("echo typed-$((2*3))");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await rows()).join("\n"), { timeout: 10_000 }).toContain("typed-6");
    const shown = await rows();
    expect(shown.find((row) => row.includes("echo typed-"))).toBe(`${prompt} echo typed-$((2*3))`);
  });
});
