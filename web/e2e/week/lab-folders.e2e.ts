// A lab's files where the student keeps them: a new file from the File menu before any folder is open, a
// Java class of a package that runs from its own folders, a terminal that follows the folder opened after
// the last one vanished, and programs of an online workspace that use the other files beside them.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorShows, retype } from "../support/editor";
import { startJourney, type Journey } from "../support/journey";
import { treeItem } from "../support/localFolder";
import { chooseMenu } from "../support/menus";
import { screenText } from "../support/terminal";
import { nodeRow } from "../support/workspaces";

/** Waits for what the screen or the disk shows, as long as a busy machine may need. */
const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 60_000 });

const LEA = "lea@example.com";
const LAB = "Dice lab";

const AREA = [
  "package geometry;",
  "",
  "public class Area {",
  "    public static void main(String[] args) {",
  '        System.out.println("Area of the square: " + new Square(3).area());',
  "    }",
  "}",
  "",
].join("\n");
const SQUARE = [
  "package geometry;",
  "",
  "class Square {",
  "    private final int side;",
  "    Square(int side) { this.side = side; }",
  "    int area() { return side * side; }",
  "}",
  "",
].join("\n");

let journey: Journey;
let page: Page;
let scratch: string;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "tavelorn-week-lab-"));
  journey = await startJourney({
    seed: {
      accounts: [{ email: LEA, password: "secret12", name: "Lea", role: "student" }],
      projects: [
        {
          owner: LEA,
          name: LAB,
          files: [
            { path: "main.py", content: "import dice\n\nprint('You rolled', dice.roll())\n" },
            { path: "dice.py", content: "def roll():\n    return 6\n" },
            { path: "lab3", type: "folder" },
            { path: "lab3/geometry", type: "folder" },
            { path: "lab3/geometry/Area.java", content: AREA },
            { path: "lab3/geometry/Square.java", content: SQUARE },
          ],
        },
      ],
    },
  });
  page = journey.page;
}, 120_000);

afterAll(async () => {
  await journey?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const folder = (name: string) => {
  const path = join(scratch, name);
  mkdirSync(path, { recursive: true });
  return path;
};
const localTerminal = () => screenText(page, "Local workspace terminal");
const programOutput = () => screenText(page, "Program output");
const run = () => page.getByRole("button", { name: "Run", exact: true }).click();

describe("a lab's files on this computer and online", { timeout: 180_000 }, () => {
  let course: string;

  it("makes the new Python file in the folder chosen when none was open", async () => {
    course = folder("course");
    journey.answerDialogs(course);
    await chooseMenu(page, "File", "New Python File");
    await treeItem(page, "main.py").waitFor({ timeout: 30_000 });
    await editorShows(page, "main.py");
    await poll(() => existsSync(join(course, "main.py")) && readFileSync(join(course, "main.py"), "utf8")).toContain(
      "Hello",
    );
  });

  it("runs a Java class of a package from its package's root, and says where a misplaced one belongs", async () => {
    mkdirSync(join(course, "lab3", "geometry"), { recursive: true });
    writeFileSync(join(course, "lab3", "geometry", "Area.java"), AREA);
    writeFileSync(join(course, "lab3", "geometry", "Square.java"), SQUARE);
    writeFileSync(join(course, "lab3", "Stray.java"), "package geometry;\n\npublic class Stray {}\n");
    await page.getByRole("button", { name: "Refresh", exact: true }).click();
    await treeItem(page, "lab3").click();
    await treeItem(page, "lab3/geometry").click();
    await treeItem(page, "lab3/geometry/Area.java").click();
    await editorShows(page, "Area.java");
    await run();
    await poll(localTerminal).toContain("Area of the square: 9");
    expect(await localTerminal()).not.toContain("wrong name");

    await treeItem(page, "lab3/Stray.java").click();
    await editorShows(page, "Stray.java");
    await run();
    // (The terminal wraps the sentence at its width.)
    await poll(localTerminal).toContain("Stray.java declares package geometry, so it must be in a folder geometry/.");
    await journey.screenshot("week-lab-java-package");
  });

  it("gives the next folder a working terminal after the open one vanished under an unsaved file", async () => {
    await treeItem(page, "main.py").click();
    await editorShows(page, "main.py");
    rmSync(course, { recursive: true, force: true });
    await retype(page, "print('typed after the folder went')\n");
    await poll(() => page.locator(".status-bar .save-failure").innerText()).toMatch(/^Not saved: /);

    const next = folder("next lab");
    writeFileSync(join(next, "hello.py"), "print('hello from the next lab')\n");
    journey.answerDialogs(next);
    await chooseMenu(page, "File", "Open Folder…");
    await treeItem(page, "hello.py").waitFor({ timeout: 30_000 });

    const terminal = page.getByRole("region", { name: "Local workspace terminal", exact: true });
    await page.locator(".bottom-tab", { hasText: /^Terminal$/ }).click();
    await terminal.click();
    await page.keyboard.type('echo in-$(basename "$PWD")-$((6*7))');
    await page.keyboard.press("Enter");
    await poll(localTerminal).toContain("in-next lab-42");
    expect(await localTerminal()).not.toContain("workspace folder not found");

    await treeItem(page, "hello.py").click();
    await editorShows(page, "hello.py");
    await run();
    await poll(localTerminal).toContain("hello from the next lab");
  });

  it("runs an online workspace's files among the workspace's other files", async () => {
    await journey.signIn(LEA);
    await page.getByRole("button", { name: "Workspaces", exact: true }).click();
    await nodeRow(page, LAB, "main.py").waitFor({ timeout: 30_000 });

    await nodeRow(page, LAB, "main.py").locator(".tree-row-main").click();
    await editorShows(page, "main.py");
    await run();
    await poll(programOutput).toContain("You rolled 6");
    expect(await programOutput()).not.toContain("ModuleNotFoundError");

    for (const name of ["lab3", "geometry"]) {
      const row = nodeRow(page, LAB, name).locator(".tree-row-main");
      await row.waitFor();
      if ((await row.getAttribute("aria-expanded")) === "false") await row.click();
    }
    await nodeRow(page, LAB, "Area.java").locator(".tree-row-main").click();
    await editorShows(page, "Area.java");
    await run();
    await poll(programOutput).toContain("Area of the square: 9");
    await journey.screenshot("week-lab-online-package");
  });
});
