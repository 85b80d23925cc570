// A Java program of two classes without a package, in a folder of their own: Main uses Helper from the
// file beside it. It runs from the student's folder in the local terminal, and from an online workspace
// in the Web Terminal.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows } from "../support/editor";
import { startJourney, type Journey } from "../support/journey";
import { folderWith, openLocalFolder, treeItem } from "../support/localFolder";
import { screenText } from "../support/terminal";
import { nodeRow } from "../support/workspaces";

/** Waits for what the screen shows, as long as a busy machine may need. */
const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 60_000 });

const SAM = "sam@example.com";
const LAB = "Shapes lab";

const MAIN = [
  "public class Main {",
  "    public static void main(String[] args) {",
  '        System.out.println("Helper says " + Helper.value());',
  "    }",
  "}",
  "",
].join("\n");
const HELPER = ["class Helper {", "    static int value() {", "        return 6 * 7;", "    }", "}", ""].join("\n");

const made: string[] = [];
let journey: Journey;
let page: Page;

beforeAll(async () => {
  const scratch = mkdtempSync(join(tmpdir(), "tavelorn-week-classes-"));
  made.push(scratch);
  journey = await startJourney({
    seed: {
      accounts: [{ email: SAM, password: "secret12", name: "Sam", role: "student" }],
      projects: [
        {
          owner: SAM,
          name: LAB,
          files: [
            { path: "shapes", type: "folder" },
            { path: "shapes/Main.java", content: MAIN },
            { path: "shapes/Helper.java", content: HELPER },
          ],
        },
      ],
    },
  });
  page = journey.page;
  await openLocalFolder(journey, folderWith(made, { "shapes/Main.java": MAIN, "shapes/Helper.java": HELPER }));
}, 120_000);

afterAll(async () => {
  await journey?.close();
  for (const folder of made) rmSync(folder, { recursive: true, force: true });
});

const run = () => page.getByRole("button", { name: "Run", exact: true }).click();

describe("a Java class that uses the class beside it", { timeout: 180_000 }, () => {
  it("runs from the student's folder, its root the terminal's folder", async () => {
    await treeItem(page, "shapes").click();
    await treeItem(page, "shapes/Main.java").click();
    await editorShows(page, "Main.java");
    await run();
    const terminal = () => screenText(page, "Local workspace terminal");
    await poll(terminal).toContain("Helper says 42");
    expect(await terminal()).not.toContain("cannot find symbol");
    await journey.screenshot("week-java-helper-local");
  });

  it("runs from an online workspace's folder", async () => {
    await journey.signIn(SAM);
    await page.getByRole("button", { name: "Workspaces", exact: true }).click();
    const folder = nodeRow(page, LAB, "shapes").locator(".tree-row-main");
    await folder.waitFor({ timeout: 30_000 });
    if ((await folder.getAttribute("aria-expanded")) === "false") await folder.click();
    await nodeRow(page, LAB, "Main.java").locator(".tree-row-main").click();
    await editorShows(page, "Main.java");
    await run();
    const output = () => screenText(page, "Program output");
    await poll(output).toContain("Helper says 42");
    expect(await output()).not.toContain("cannot find symbol");
    await journey.screenshot("week-java-helper-online");
  });
});
