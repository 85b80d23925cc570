// A student whose terminal's shell has ended runs their file again: with `exit`, with a program that
// replaced the shell (`exec`) and was stopped with Ctrl+C as the refused run advised, or with Kill Terminal.
// The run starts a new shell in the folder and the file's output shows, whichever way the run was asked for.
import { rmSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { focusEditor } from "../support/editor";
import { startJourney, type Journey } from "../support/journey";
import { folderWith, openFolderFromMenu, openTreeFile } from "../support/localFolder";
import { chooseMenu } from "../support/menus";
import { screenText } from "../support/terminal";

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

const terminalText = () => screenText(page, "Local workspace terminal");
const terminal = () => page.getByRole("region", { name: "Local workspace terminal", exact: true });
const refusal = "A program is still running in this terminal. Press Ctrl+C to stop it, then run again.";

/** Types a line into the local terminal as the student does. */
async function typeInTerminal(line: string) {
  await terminal().click();
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

const ends: Record<string, () => Promise<void>> = {
  exit: async () => {
    await typeInTerminal("exit");
    await expect.poll(terminalText, { timeout: 20_000 }).toContain("[Process exited");
  },
  "exec and Ctrl+C": async () => {
    await typeInTerminal("exec python3 waits.py");
    await expect.poll(terminalText, { timeout: 20_000 }).toContain("waiting for a line");
    // Run is refused while the program has the terminal; the student does as the refusal says.
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await expect.poll(terminalText, { timeout: 20_000 }).toContain(refusal);
    await terminal().click();
    await page.keyboard.press("Control+c");
    await expect.poll(terminalText, { timeout: 20_000 }).toContain("[Process exited with code 130]");
  },
  "Kill Terminal": async () => {
    await chooseMenu(page, "Terminal", "Kill Terminal");
    // A killed shell shows nothing; it no longer answers the keys.
    await typeInTerminal("echo still-$((6 * 7))");
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(await terminalText()).not.toContain("still-42");
  },
};

const runs: Record<string, () => Promise<void>> = {
  "the Run button": () => page.getByRole("button", { name: "Run", exact: true }).click(),
  F5: async () => {
    await focusEditor(page);
    await page.keyboard.press("F5");
  },
  "Run ▸ Run Program": () => chooseMenu(page, "Run", "Run Program"),
};

describe("a run after the folder's shell has ended", () => {
  it.each([
    { ended: "exit", run: "the Run button" },
    { ended: "exec and Ctrl+C", run: "F5" },
    { ended: "Kill Terminal", run: "Run ▸ Run Program" },
  ])(
    "starts a new shell and runs the file: ended by $ended, run by $run",
    async ({ ended, run }) => {
      const folder = folderWith(folders, {
        "hello.py": 'print("hello " + "again")\n',
        "waits.py": 'print("waiting " + "for a line", flush=True)\ninput()\n',
      });
      await openFolderFromMenu(journey, folder);
      await openTreeFile(page, "hello.py");
      await page.locator(".bottom-tabs").getByRole("button", { name: "Terminal", exact: true }).click();
      // The folder's shell is up once it has drawn its prompt.
      await expect.poll(async () => (await terminalText()).trim(), { timeout: 20_000 }).not.toBe("");

      await ends[ended]!();
      await runs[run]!();
      await expect.poll(terminalText, { timeout: 20_000 }).toContain("hello again");
      // The new shell is the student's again: it takes what they type.
      await typeInTerminal("echo typed-$((6 * 7))");
      await expect.poll(terminalText, { timeout: 20_000 }).toContain("typed-42");
    },
    120_000,
  );
});
