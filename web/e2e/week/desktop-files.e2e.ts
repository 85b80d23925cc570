// A student's week with files from the desktop, in the booted workbench of the real program: files and
// folders dropped on the explorers from other programs (clashing names get new ones), a preview of each
// kind of document, and files dragged out of the window, prepared on disk by the native side.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { docx, paragraph, pdf, rtf, xlsx } from "../../src/testing/testDocuments";
import { dragOver, dropOn, pressAndPull, recordDragsOut, type DragOut } from "../support/desktop";
import { startJourney, type Journey } from "../support/journey";
import { nodeRow, serviceWorkspace, workspaceTree } from "../support/workspaces";
import { editorText, group } from "../support/editor";
import { openLocalFolder, recordExplorerMessages, treeItem } from "../support/localFolder";
import { screenshotBothThemes, showThrough, statusBar } from "../support/workbench";

/** Waits for what the screen, the disk or the service shows, as long as a busy machine may need. */
const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 30_000 });

const MIA = "mia@example.com";
const LAB = "Lab 2";

// A 1 × 1 pixel PNG image.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

let journey: Journey;
let page: Page;
let scratch: string;
let course: string;
let desktop: string;
let drags: DragOut[];

/** Every file and folder under `folder`, as sorted "/" paths; folders end in "/". */
function onDisk(folder: string): string[] {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .map((entry) => {
      const path = join(entry.parentPath, entry.name).slice(folder.length + 1);
      return entry.isDirectory() ? `${path}/` : path;
    })
    .sort();
}

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "tavelorn-week-desktop-"));
  course = join(scratch, "course");
  mkdirSync(join(course, "src"), { recursive: true });
  writeFileSync(join(course, "src", "main.py"), "print('week 4')\n");
  writeFileSync(join(course, "notes.txt"), "my own notes\n");
  desktop = join(scratch, "Desktop");
  mkdirSync(join(desktop, "lesson"), { recursive: true });
  const documents: Record<string, Uint8Array | string> = {
    "notes.txt": "notes from the teacher\n",
    "README.md": "# Week 4\n\nRead this first.\n",
    "report.pdf": pdf(["Results of week four", "Second page"]),
    "report.docx": docx(paragraph("Lab report: week 4")),
    "marks.xlsx": xlsx([
      {
        name: "Marks",
        rows: [
          ["Name", "Points"],
          ["Mia", 9],
        ],
      },
    ]),
    "data.csv": 'id,name\n1,"Lovelace, Ada"\n',
    "essay.rtf": rtf(["An essay in rich text"]),
    "photo.png": PNG,
    "lesson/loop.py": "for i in range(3):\n    print(i)\n",
    "lesson/Shape.java": "class Shape {}\n",
  };
  for (const [name, content] of Object.entries(documents)) writeFileSync(join(desktop, name), content);

  journey = await startJourney({
    seed: {
      accounts: [{ email: MIA, password: "secret12", name: "Mia", role: "student" }],
      projects: [
        {
          owner: MIA,
          name: LAB,
          files: [
            { path: "src", type: "folder" },
            { path: "src/helpers.py", content: "def twice(n):\n    return 2 * n\n" },
            { path: "main.py", content: "print('lab 2')\n" },
          ],
        },
      ],
    },
  });
  page = journey.page;
  drags = await recordDragsOut(page);
}, 120_000);

afterAll(async () => {
  await journey?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const explorer = () => page.locator(".side-panel .local-tree");
const desktopPath = (name: string) => join(desktop, name);

describe("a week with files from the desktop", { timeout: 120_000 }, () => {
  it("takes in files and folders dropped on the local explorer, giving a clashing file a new name", async () => {
    await openLocalFolder(journey, course);
    await treeItem(page, "notes.txt").waitFor({ timeout: 30_000 });

    await dragOver(journey, explorer());
    await page.locator(".explorer-drop-overlay").getByText("Drop into course").waitFor();
    await journey.screenshot("week-desktop-drop-over");

    const documents = ["README.md", "report.pdf", "report.docx", "marks.xlsx", "data.csv", "essay.rtf", "photo.png"];
    await dropOn(journey, explorer(), [...documents, "notes.txt", "lesson"].map(desktopPath));
    await treeItem(page, "notes_copy(1).txt").waitFor();
    await expect.poll(() => page.locator(".explorer-drop-overlay").count()).toBe(0);
    expect(onDisk(course)).toEqual(
      [
        ...documents,
        "notes.txt",
        "notes_copy(1).txt",
        "lesson/",
        "lesson/loop.py",
        "lesson/Shape.java",
        "src/",
        "src/main.py",
      ].sort(),
    );
    // The student's own file is kept; the dropped one sits beside it under the new name.
    expect(readFileSync(join(course, "notes.txt"), "utf8")).toBe("my own notes\n");
    expect(readFileSync(join(course, "notes_copy(1).txt"), "utf8")).toBe("notes from the teacher\n");
    expect(readFileSync(join(course, "report.pdf"))).toEqual(readFileSync(desktopPath("report.pdf")));

    // The same file dropped again gets the next number.
    await dropOn(journey, explorer(), [desktopPath("notes.txt")]);
    await treeItem(page, "notes_copy(2).txt").waitFor();

    // A folder whose name is taken is refused with a sentence on the explorer's line; nothing changes.
    // The sentence stays until the next action in the explorer; it is recorded as it comes.
    const before = onDisk(course);
    const messages = await recordExplorerMessages(page);
    await dropOn(journey, explorer(), [desktopPath("lesson")]);
    await poll(messages).toContain("lesson already exists");
    expect(onDisk(course)).toEqual(before);
    await journey.screenshot("week-desktop-dropped");
    // Refresh brings the rows back in place of the sentence.
    await page.getByRole("button", { name: "Refresh", exact: true }).click();
    await treeItem(page, "notes_copy(2).txt").waitFor();
    await expect.poll(() => page.locator(".local-tree > .side-empty").count()).toBe(0);
  });

  it.each([
    {
      file: "notes_copy(1).txt",
      shows: async () =>
        poll(() => group(page).locator(".text-file-preview").textContent()).toBe("notes from the teacher\n"),
    },
    {
      file: "report.pdf",
      shows: async () => {
        await poll(() =>
          group(page)
            .locator("canvas.pdf-preview-page")
            .evaluateAll((all) => all.map((c) => c.ariaLabel)),
        ).toEqual(["Page 1", "Page 2"]);
      },
    },
    {
      file: "report.docx",
      shows: async () =>
        poll(() => group(page).locator("article.document-preview-page").textContent()).toContain("Lab report: week 4"),
    },
    {
      file: "marks.xlsx",
      shows: async () =>
        poll(() => group(page).locator(".spreadsheet-grid tr").allTextContents()).toEqual(["1NamePoints", "2Mia9"]),
    },
    {
      file: "data.csv",
      shows: async () =>
        poll(() => group(page).locator(".spreadsheet-grid tr").allTextContents()).toEqual([
          "1idname",
          "21Lovelace, Ada",
        ]),
    },
    {
      file: "essay.rtf",
      shows: async () =>
        poll(() => group(page).locator("article.document-preview-page").textContent()).toContain(
          "An essay in rich text",
        ),
    },
    {
      // Markdown is text the student edits: it opens in the editor.
      file: "README.md",
      shows: async () => poll(() => editorText(page)).toBe("# Week 4\n\nRead this first.\n"),
    },
    {
      // An image is no document the workbench draws: it says so and offers the system's viewer.
      file: "photo.png",
      shows: async () => {
        const notice = group(page).locator(".editor-file-notice");
        await notice.getByRole("heading", { name: "Preview unavailable" }).waitFor();
        await notice.getByRole("button", { name: "Open in image viewer" }).waitFor();
      },
    },
  ])("shows $file as what it is", async ({ file, shows }) => {
    await treeItem(page, file).click();
    await group(page).locator(".tab.is-active .label", { hasText: file }).waitFor();
    await shows();
    await journey.screenshot(`week-desktop-preview-${file.replace(/\W+/g, "-")}`);
  });

  it("shows the documents in both themes, in a narrow and a wide window", async () => {
    for (const viewport of [
      { width: 900, height: 640 },
      { width: 1600, height: 900 },
    ]) {
      await page.setViewportSize(viewport);
      await treeItem(page, "report.pdf").click();
      const firstPage = group(page).locator("canvas.pdf-preview-page").first();
      await firstPage.waitFor();
      // However narrow the view, the page's left edge can be seen: a wider page scrolls, it is not cut off.
      const cutOff = () =>
        firstPage.evaluate(
          (canvas) =>
            canvas.getBoundingClientRect().left < canvas.closest(".file-preview-scroll")!.getBoundingClientRect().left,
        );
      await poll(cutOff).toBe(false);
      await screenshotBothThemes(journey, `week-desktop-pdf-${viewport.width}`);
      await treeItem(page, "marks.xlsx").click();
      await group(page).locator(".spreadsheet-grid").waitFor();
      await screenshotBothThemes(journey, `week-desktop-xlsx-${viewport.width}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("drags a local file out as the file itself", async () => {
    await pressAndPull(page, treeItem(page, "src/main.py"), 20);
    await poll(() => drags).toEqual([{ items: [join(course, "src", "main.py")], mode: "copy" }]);
    drags.length = 0;
  });

  it("drags an online workspace's file and the whole workspace out, prepared on disk by the native side", async () => {
    await journey.signIn(MIA);
    await statusBar(page)
      .getByText(/^Synced/)
      .waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Workspaces", exact: true }).click();
    await nodeRow(page, LAB, "helpers.py").waitFor();

    await pressAndPull(page, nodeRow(page, LAB, "helpers.py"), 20);
    await poll(() => drags.length).toBe(1);
    const [file] = drags.splice(0);
    expect(file!.mode).toBe("copy");
    expect(file!.items).toHaveLength(1);
    const prepared = file!.items[0]!;
    expect(prepared).toMatch(/\/tavelorn-workspace-drag\/[^/]+\/helpers\.py$/);
    expect(readFileSync(prepared, "utf8")).toBe("def twice(n):\n    return 2 * n\n");

    await pressAndPull(page, workspaceTree(page, LAB).locator(".tree-root .tree-row-main"), 20);
    await poll(() => drags.length).toBe(1);
    const top = drags.splice(0)[0]!.items[0]!;
    expect(top).toMatch(/\/tavelorn-workspace-drag\/[^/]+\/Lab 2$/);
    expect(onDisk(top)).toEqual(["main.py", "src/", "src/helpers.py"]);
    expect(readFileSync(join(top, "main.py"), "utf8")).toBe("print('lab 2')\n");
    // Each drag gets a fresh folder: the first one's file is still there.
    expect(existsSync(prepared)).toBe(true);
    await journey.screenshot("week-desktop-workspace");
  });

  it("uploads Python and Java files dropped on an online workspace's folder, and refuses other documents", async () => {
    // The press on the workspace's row also folded it, as a click does: open it again.
    await showThrough(nodeRow(page, LAB, "src"), workspaceTree(page, LAB).locator(".tree-root .tree-row-main"));
    await dropOn(journey, nodeRow(page, LAB, "src"), [desktopPath("lesson"), desktopPath("report.pdf")]);
    await nodeRow(page, LAB, "loop.py").waitFor({ timeout: 30_000 });
    await expect
      .poll(() => serviceWorkspace(journey, MIA, LAB))
      .toEqual({
        "main.py": "print('lab 2')\n",
        "src/": null,
        "src/helpers.py": "def twice(n):\n    return 2 * n\n",
        "src/lesson/": null,
        "src/lesson/loop.py": "for i in range(3):\n    print(i)\n",
        "src/lesson/Shape.java": "class Shape {}\n",
      });

    await dropOn(journey, workspaceTree(page, LAB).locator(".tree-root"), [desktopPath("report.pdf")]);
    await journey.waitForDialog("No supported .py or .java files or folders were dropped.");
    expect(Object.keys((await serviceWorkspace(journey, MIA, LAB)) ?? {})).toHaveLength(6);
    await journey.screenshot("week-desktop-workspace-dropped");
  });
});
