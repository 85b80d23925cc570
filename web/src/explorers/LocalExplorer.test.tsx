import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LocalEntry } from "../base/nativeRecords";
import type { FileRef } from "../editor/groups";
import { fakeHost } from "../testing/testHost";
import { LocalExplorer, type LocalExplorerProps } from "./LocalExplorer";

const ROOT = "/home/ana/lab";

function entry(relative: string, kind: "file" | "folder" = relative.includes(".") ? "file" : "folder"): LocalEntry {
  const name = relative.slice(relative.lastIndexOf("/") + 1);
  return { relative, name, kind, language: name.endsWith(".py") ? "python" : null };
}

const listing = [
  entry("src"),
  entry("src/main.py"),
  entry("src/util.py"),
  entry("src/untitled", "file"),
  entry("src/untitled2", "file"),
  entry("src/untitled3", "folder"),
  entry("src/New Folder"),
  entry("src/New Folder 2"),
  entry("docs"),
  entry("notes.txt"),
  entry("untitled", "folder"),
];

let host: ReturnType<typeof fakeHost>;
let clipboard: string[];

beforeEach(() => {
  host = fakeHost({ "plugin:drag|start_drag": () => null });
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (text: string) => void clipboard.push(text) },
  });
});
// Each test installs its own fake native side in beforeEach; this file's module context keeps it.
afterEach(cleanup);

function setup(overrides: Partial<LocalExplorerProps> = {}) {
  const props: LocalExplorerProps = {
    root: ROOT,
    entries: listing,
    listed: true,
    error: null,
    active: null,
    filter: "",
    onOpen: vi.fn(),
    onRefresh: vi.fn(),
    onOpenFolder: vi.fn(),
    onCloseFolder: vi.fn(),
    onCreateFile: vi.fn(async () => true),
    onCreateFolder: vi.fn(async () => true),
    onRename: vi.fn(async () => true),
    onDelete: vi.fn(async () => undefined),
    onCopy: vi.fn(async () => undefined),
    onReveal: vi.fn(async () => undefined),
    onImport: vi.fn(async () => undefined),
    ...overrides,
  };
  const view = render(<LocalExplorer {...props} />);
  return {
    props,
    rerender: (next: Partial<LocalExplorerProps>) => view.rerender(<LocalExplorer {...props} {...next} />),
  };
}

const row = (relative: string) =>
  [...document.querySelectorAll<HTMLElement>("[data-relative]")].find(
    (element) => element.dataset.relative === relative,
  )!;
const rootRow = () => document.querySelector<HTMLElement>(".tree-root")!;
const tree = () => screen.getByRole("tree");
const input = () => document.querySelector<HTMLInputElement>(".tree-rename");
const draftRow = () => document.querySelector<HTMLElement>(".tree-row.is-draft");
const shownRows = () =>
  [...document.querySelectorAll<HTMLElement>(".local-tree [role=treeitem]")].map(
    (element) => element.dataset.relative ?? "(root)",
  );
const menuItems = () => screen.queryAllByRole("menuitem").map((item) => item.textContent);
const tool = (name: string) => screen.getByRole("button", { name });
const flush = () => act(async () => undefined);

/** A press on a row, which in a browser also gives it the focus. */
function pick(relative: string) {
  fireEvent.click(row(relative));
  row(relative).focus();
}

/** Types a name into the open edit and presses Enter. */
async function typeAndEnter(name: string) {
  fireEvent.change(input()!, { target: { value: name } });
  fireEvent.keyDown(input()!, { key: "Enter" });
  await flush();
}

describe("LocalExplorer: the tree", () => {
  it("lists folders first, indents by depth and names the root row after the folder", () => {
    setup();
    expect(shownRows()).toEqual([
      "(root)",
      "docs",
      "src",
      "src/New Folder",
      "src/New Folder 2",
      "src/untitled3",
      "src/main.py",
      "src/untitled",
      "src/untitled2",
      "src/util.py",
      "untitled",
      "notes.txt",
    ]);
    expect(within(rootRow()).getByText("lab").className).toBe("name");
    expect(rootRow().title).toBe("/home/ana/lab — select to create at workspace root");
    expect(rootRow().getAttribute("aria-expanded")).toBe("true");
    expect([row("src").style.paddingLeft, row("src/main.py").style.paddingLeft]).toEqual(["24px", "38px"]);
    expect(row("src/main.py").title).toBe("src/main.py");
  });

  it.each<[string, FileRef | null, string]>([
    ["a local ref of this folder", { kind: "local", root: ROOT, relative: "notes.txt" }, "tree-row is-active"],
    ["a ref of another folder", { kind: "local", root: "/elsewhere", relative: "notes.txt" }, "tree-row is-selected"],
    ["a workspace file", { kind: "project", projectId: "p", nodeId: "notes.txt" }, "tree-row is-selected"],
  ])("marks the active file for %s", (_, active, className) => {
    setup({ active });
    fireEvent.click(row("notes.txt"));
    expect(row("notes.txt").className).toBe(className);
  });

  it("selects and opens a file on a press, opens it again on a double press and on Enter", () => {
    const { props } = setup();
    fireEvent.click(row("src/main.py"));
    fireEvent.doubleClick(row("src/main.py"));
    fireEvent.keyDown(row("src/main.py"), { key: "Enter" });
    expect(props.onOpen).toHaveBeenCalledTimes(3);
    expect(props.onOpen).toHaveBeenCalledWith("src/main.py");
    expect(row("src/main.py").className).toBe("tree-row is-selected");
    expect(rootRow().className).toBe("tree-row tree-folder tree-root");
  });

  it("expands a folder on each press, so a double press leaves it collapsed", () => {
    setup();
    fireEvent.click(within(row("src")).getByRole("button", { name: "Collapse" }));
    expect(shownRows()).not.toContain("src/main.py");
    fireEvent.click(row("src"));
    expect(shownRows()).toContain("src/main.py");
    fireEvent.click(row("src"));
    fireEvent.click(row("src"));
    fireEvent.doubleClick(row("src"));
    expect(shownRows()).not.toContain("src/main.py");
    expect(row("src").className).toBe("tree-row tree-folder is-selected");
  });

  it("folds the whole folder from the root's twistie and its double press", () => {
    setup();
    fireEvent.click(screen.getByRole("button", { name: "Collapse workspace folder" }));
    expect(shownRows()).toEqual(["(root)"]);
    fireEvent.doubleClick(rootRow());
    expect(shownRows()).toContain("notes.txt");
  });

  it.each([
    ["an empty folder", [], "", null, "This folder is empty. Use the toolbar or right-click to add files."],
    ["a filter that matches nothing", listing, "zzz", null, "No file here matches that."],
    ["the workbench's message", listing, "", "permission denied", "permission denied"],
  ])("shows one line for %s", (_, entries, filter, error, text) => {
    setup({ entries, filter, error });
    expect(shownRows()).toEqual(["(root)"]);
    const line = document.querySelector(".local-tree .side-empty")!;
    expect([line.textContent, line.className]).toEqual([text, error ? "side-empty is-error" : "side-empty"]);
  });

  it("says nothing of the folder before its listing has answered", () => {
    setup({ entries: [], listed: false });
    expect(shownRows()).toEqual(["(root)"]);
    expect(document.querySelector(".local-tree .side-empty")).toBeNull();
  });

  it("keeps the toolbar, the footer and a new entry at the root working while it shows a message", () => {
    const { props } = setup({ error: "cannot list the folder" });
    fireEvent.click(tool("Refresh"));
    fireEvent.click(screen.getByRole("button", { name: "Change Folder…" }));
    fireEvent.click(screen.getByRole("button", { name: "Close Folder" }));
    expect(
      [props.onRefresh, props.onOpenFolder, props.onCloseFolder].map((fn) => vi.mocked(fn).mock.calls.length),
    ).toEqual([1, 1, 1]);
    fireEvent.click(tool("New Folder"));
    expect(draftRow()).not.toBeNull();
    expect(document.querySelector(".local-tree .side-empty")!.textContent).toBe("cannot list the folder");
  });

  it("keeps a folder's entries when the filter matches the folder's name, and hides the footer", () => {
    setup({ filter: "  SR " });
    expect(shownRows()).toEqual(expect.arrayContaining(["src", "src/main.py", "src/untitled3"]));
    expect(shownRows()).not.toContain("notes.txt");
    expect(document.querySelector(".explorer-footer-actions")).toBeNull();
  });
});

describe("LocalExplorer: new entries, renames and their names", () => {
  it.each([
    // The top-level folder named untitled does not count against a file's name.
    ["nothing selected", null, "New File", null, "untitled"],
    ["a top-level file", "notes.txt", "New File", null, "untitled"],
    ["a file in a subfolder", "src/main.py", "New File", "src", "untitled3"],
    ["a folder", "src", "New Folder", "src", "New Folder 3"],
    ["the root", "(root)", "New Folder", null, "New Folder"],
  ])(
    "with %s selected, the toolbar's %s goes to its folder with a free name",
    async (_, select, button, parent, name) => {
      const { props } = setup();
      if (select === "(root)") fireEvent.click(rootRow());
      else if (select) fireEvent.click(row(select));
      fireEvent.click(tool(button));
      expect(input()!.value).toBe(name);
      // The new row stands last among its parent's rows.
      const rows = [...document.querySelectorAll<HTMLElement>(".local-tree .tree-row")];
      const at = rows.indexOf(draftRow()!);
      expect(rows[at - 1]!.dataset.relative ?? "").toBe(parent === null ? "notes.txt" : "src/util.py");
      expect(draftRow()!.style.paddingLeft).toBe(parent === null ? "24px" : "38px");
      await typeAndEnter(" made.py ");
      if (button === "New File") expect(props.onCreateFile).toHaveBeenCalledWith(parent, null, "made.py");
      else expect(props.onCreateFolder).toHaveBeenCalledWith(parent, "made.py");
      expect(draftRow()).toBeNull();
    },
  );

  it("selects what it made, and keeps the selection when the workbench says no", async () => {
    const onCreateFile = vi.fn(async () => true);
    const { rerender } = setup({ onCreateFile });
    fireEvent.click(row("src"));
    fireEvent.click(tool("New File"));
    await typeAndEnter("made.py");
    rerender({ entries: [...listing, entry("src/made.py")], onCreateFile });
    expect(row("src/made.py").className).toBe("tree-row is-selected");
    onCreateFile.mockResolvedValueOnce(false);
    fireEvent.click(tool("New File"));
    await typeAndEnter("other.py");
    expect(row("src/made.py").className).toBe("tree-row is-selected");
    expect(draftRow()).toBeNull();
  });

  it.each(["", "   ", ".", "..", "a/b", "a\\b", " .. "])(
    "drops an edit named %j without a call or a message",
    async (name) => {
      const { props } = setup();
      fireEvent.click(tool("New File"));
      await typeAndEnter(name);
      pick("notes.txt");
      fireEvent.keyDown(row("notes.txt"), { key: "F2" });
      await typeAndEnter(name);
      expect(props.onCreateFile).not.toHaveBeenCalled();
      expect(props.onRename).not.toHaveBeenCalled();
      expect(input()).toBeNull();
      expect(document.querySelector(".local-tree .side-empty")).toBeNull();
    },
  );

  it("renames in place, moving the selection, and takes leaving the field as Enter, once", async () => {
    const { props } = setup();
    pick("src/util.py");
    fireEvent.keyDown(row("src/util.py"), { key: "F2" });
    expect(input()!.value).toBe("util.py");
    expect(document.activeElement).toBe(input());
    expect([input()!.selectionStart, input()!.selectionEnd]).toEqual([0, 7]);
    expect(within(row("src/util.py")).queryByRole("button", { name: /^Actions for/ })).toBeNull();
    fireEvent.change(input()!, { target: { value: "tools.py" } });
    fireEvent.keyDown(input()!, { key: "Enter" });
    fireEvent.blur(input()!);
    await flush();
    expect(props.onRename).toHaveBeenCalledTimes(1);
    expect(props.onRename).toHaveBeenCalledWith("src/util.py", "src/tools.py");
  });

  it("calls nothing for its own name with blanks around it, nor on Escape", async () => {
    const { props } = setup();
    fireEvent.click(row("notes.txt"));
    tree().focus();
    fireEvent.keyDown(tree(), { key: "F2" });
    await typeAndEnter("  notes.txt ");
    fireEvent.click(tool("New Folder"));
    fireEvent.change(input()!, { target: { value: "kept" } });
    fireEvent.keyDown(input()!, { key: "Escape" });
    await flush();
    expect(props.onRename).not.toHaveBeenCalled();
    expect(props.onCreateFolder).not.toHaveBeenCalled();
    expect(input()).toBeNull();
  });

  it("creates on a press elsewhere just as on Enter", async () => {
    const { props } = setup();
    fireEvent.click(tool("New Folder"));
    fireEvent.change(input()!, { target: { value: "lib" } });
    fireEvent.blur(input()!);
    await flush();
    expect(props.onCreateFolder).toHaveBeenCalledWith(null, "lib");
  });
});

describe("LocalExplorer: the menu", () => {
  it.each([
    [
      "the root",
      () => fireEvent.contextMenu(rootRow()),
      ["New File", "New Folder", "Reveal in File Explorer", "Copy as Path", "Copy as Relative Path", "Change Folder…"],
    ],
    [
      "a folder",
      () => fireEvent.contextMenu(row("src")),
      [
        "New File",
        "New Folder",
        "Rename",
        "Delete",
        "Reveal in File Explorer",
        "Copy as Path",
        "Copy as Relative Path",
      ],
    ],
    [
      "a file",
      () => fireEvent.contextMenu(row("notes.txt")),
      [
        "New File",
        "New Folder",
        "Duplicate",
        "Rename",
        "Delete",
        "Reveal in File Explorer",
        "Copy as Path",
        "Copy as Relative Path",
      ],
    ],
  ])("offers the items of %s", (_, open, items) => {
    setup();
    open();
    expect(menuItems()).toEqual(items);
    expect(screen.getByRole("menuitem", { name: "New File" }).closest(".explorer-menu")).not.toBeNull();
  });

  it("opens at the pointer, or under the actions button's right edge", () => {
    setup();
    fireEvent.contextMenu(row("notes.txt"), { clientX: 40, clientY: 70 });
    expect(screen.getByRole("menu").style.cssText).toBe("left: 40px; top: 70px;");
    fireEvent.keyDown(window, { key: "Escape" });
    const button = within(row("src")).getByRole("button", { name: "Actions for src" });
    button.getBoundingClientRect = () => ({ right: 200, bottom: 90 }) as DOMRect;
    fireEvent.click(button);
    expect(screen.getByRole("menu").style.cssText).toBe("left: 200px; top: 92px;");
    expect(row("src").className).toBe("tree-row tree-folder is-selected");
    expect(shownRows()).toContain("src/main.py");
  });

  it("opens the root's menu on an empty part of the tree without changing the selection", () => {
    setup();
    fireEvent.click(row("notes.txt"));
    fireEvent.contextMenu(tree());
    expect(menuItems()).toContain("Change Folder…");
    expect(row("notes.txt").className).toBe("tree-row is-selected");
  });

  it("closes on Escape and on a press outside, and stays open for a press inside", () => {
    setup();
    fireEvent.contextMenu(rootRow());
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.contextMenu(rootRow());
    fireEvent.keyDown(row("notes.txt"), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each<[string, string, (props: LocalExplorerProps) => unknown[], string[]]>([
    ["src/main.py", "Duplicate", (p) => vi.mocked(p.onCopy).mock.calls, ["src/main.py"]],
    ["src", "Reveal in File Explorer", (p) => vi.mocked(p.onReveal).mock.calls, ["src"]],
    ["(root)", "Reveal in File Explorer", (p) => vi.mocked(p.onReveal).mock.calls, [null as unknown as string]],
    ["(root)", "Change Folder…", (p) => vi.mocked(p.onOpenFolder).mock.calls, []],
  ])("on %s, %s reports to the workbench", (target, item, calls, args) => {
    const { props } = setup();
    fireEvent.contextMenu(target === "(root)" ? rootRow() : row(target));
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(calls(props)).toEqual([args]);
  });

  it.each([
    [ROOT, "(root)", "Copy as Path", ROOT],
    [ROOT, "(root)", "Copy as Relative Path", "."],
    [ROOT, "src/main.py", "Copy as Path", "/home/ana/lab/src/main.py"],
    ["C:\\Users\\ana\\lab\\", "src/main.py", "Copy as Path", "C:\\Users\\ana\\lab\\src\\main.py"],
    [ROOT, "src/main.py", "Copy as Relative Path", "src/main.py"],
  ])("in %s, on %s, %s writes %s", async (root, target, item, text) => {
    setup({ root });
    fireEvent.contextMenu(target === "(root)" ? rootRow() : row(target));
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    await flush();
    expect(clipboard).toEqual([text]);
  });

  it("clears the selection of a deleted entry once the workbench is done, even when the user said no", async () => {
    let answer!: () => void;
    const onDelete = vi.fn(() => new Promise<void>((resolve) => (answer = resolve)));
    setup({ onDelete });
    fireEvent.click(row("src/main.py"));
    fireEvent.contextMenu(row("src/main.py"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(onDelete).toHaveBeenCalledWith("src/main.py", "file");
    expect(row("src/main.py").className).toBe("tree-row is-selected");
    await act(async () => answer());
    expect(row("src/main.py").className).toBe("tree-row");
    expect(rootRow().className).toContain("is-selected");
  });

  it("starts a new entry inside a collapsed folder that stays out of sight until the folder opens", () => {
    setup();
    fireEvent.click(within(row("docs")).getByRole("button", { name: "Collapse" }));
    fireEvent.contextMenu(row("docs"));
    fireEvent.click(screen.getByRole("menuitem", { name: "New File" }));
    expect(draftRow()).toBeNull();
    fireEvent.click(row("docs"));
    expect(input()!.value).toBe("untitled");
  });
});

describe("LocalExplorer: keys", () => {
  it("renames with F2 and deletes with Delete while the focus is in the tree, keeping the selection", () => {
    const { props } = setup();
    fireEvent.click(row("src/main.py"));
    row("src/main.py").focus();
    fireEvent.keyDown(row("src/main.py"), { key: "Delete" });
    expect(props.onDelete).toHaveBeenCalledWith("src/main.py", "file");
    expect(row("src/main.py").className).toBe("tree-row is-selected");
    fireEvent.keyDown(row("src/main.py"), { key: "F2" });
    expect(input()!.value).toBe("main.py");
    // With the edit pending, Delete and F2 belong to the field.
    fireEvent.keyDown(window, { key: "Delete" });
    expect(props.onDelete).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the focus is outside the tree", () => (fireEvent.click(row("notes.txt")), tool("Refresh").focus())],
    ["the root is selected", () => (fireEvent.click(rootRow()), rootRow().focus())],
    ["the selected entry is gone from the listing", () => (fireEvent.click(row("notes.txt")), tree().focus())],
  ])("does nothing on F2 and Delete while %s", (_, arrange) => {
    const { props, rerender } = setup();
    arrange();
    if (_.includes("gone")) rerender({ entries: listing.filter((e) => e.relative !== "notes.txt"), filter: "" });
    fireEvent.keyDown(document.activeElement ?? window, { key: "Delete" });
    fireEvent.keyDown(document.activeElement ?? window, { key: "F2" });
    expect(props.onDelete).not.toHaveBeenCalled();
    expect(input()).toBeNull();
  });

  it("walks the rows with the arrow keys, selecting each, and folds folders with left and right", () => {
    const { props } = setup();
    tree().focus();
    fireEvent.keyDown(tree(), { key: "ArrowDown" });
    expect(document.activeElement).toBe(rootRow());
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(row("src"));
    expect(row("src").className).toContain("is-selected");
    fireEvent.keyDown(row("src"), { key: "ArrowLeft" });
    expect(shownRows()).not.toContain("src/main.py");
    fireEvent.keyDown(row("src"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(row("untitled"));
    fireEvent.keyDown(row("untitled"), { key: "ArrowDown" });
    fireEvent.keyDown(row("notes.txt"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(row("notes.txt"));
    fireEvent.keyDown(row("notes.txt"), { key: "Enter" });
    expect(props.onOpen).toHaveBeenCalledWith("notes.txt");
    fireEvent.keyDown(row("notes.txt"), { key: "ArrowUp" });
    fireEvent.keyDown(row("untitled"), { key: "ArrowUp" });
    fireEvent.keyDown(row("src"), { key: "ArrowRight" });
    expect(shownRows()).toContain("src/main.py");
    fireEvent.keyDown(row("src"), { key: "F2" });
    expect(input()!.value).toBe("src");
  });
});

describe("LocalExplorer: drags", () => {
  const drags = () => host.calls.filter((call) => call.name === "plugin:drag|start_drag").map((call) => call.args);

  function press(element: Element, x = 10, y = 10) {
    fireEvent.pointerDown(element, { button: 0, clientX: x, clientY: y });
  }
  const move = (x: number, y: number) => fireEvent.pointerMove(window, { clientX: x, clientY: y });

  it("drags the entry itself out after 6 pixels, once per press, and not after 5", async () => {
    setup();
    press(row("src/main.py"));
    move(13, 14);
    fireEvent.pointerUp(window);
    move(40, 40);
    await flush();
    expect(drags()).toEqual([]);
    press(row("src/main.py"));
    move(16, 10);
    move(30, 30);
    await flush();
    expect(drags()).toEqual([
      {
        items: ["/home/ana/lab/src/main.py"],
        image: expect.stringMatching(/^data:image\/png;base64,/) as unknown,
        mode: "copy",
        onEvent: expect.stringMatching(/^tavelorn-drag-out-/) as unknown,
      },
    ]);
  });

  it.each([
    ["the actions button", () => within(row("src")).getByRole("button", { name: "Actions for src" })],
    ["the twistie", () => within(row("src")).getByRole("button", { name: "Collapse" })],
    ["the name field", () => (row("src").focus(), fireEvent.keyDown(row("src"), { key: "F2" }), input()!)],
  ])("starts no drag from a press on %s", async (_, target) => {
    setup();
    fireEvent.click(row("src"));
    press(target());
    move(60, 60);
    await flush();
    expect(drags()).toEqual([]);
  });

  it.each([
    [ROOT, [ROOT]],
    ["\\\\server\\share\\lab", []],
  ])("drags the root row of %s as the whole folder, never from a network share", async (root, items) => {
    setup({ root });
    press(rootRow());
    move(20, 20);
    await flush();
    expect(drags().map((args) => args.items)).toEqual(items.length ? [items] : []);
  });

  const emit = (event: string, payload: unknown) =>
    act(async () => {
      host.emit(`tavelorn://drag-${event}`, payload);
    });
  const overlay = () => document.querySelector(".explorer-drop-overlay")?.textContent ?? null;

  it("imports files dropped anywhere on the window into the default folder, with an overlay meanwhile", async () => {
    const { props } = setup();
    await flush();
    await emit("enter", { position: { x: 1, y: 1 } });
    expect(overlay()).toBe("Drop into lab");
    await emit("leave", {});
    expect(overlay()).toBeNull();
    fireEvent.click(row("src/main.py"));
    await flush();
    await emit("over", { position: { x: 1, y: 1 } });
    expect(overlay()).toBe("Drop into src");
    await emit("drop", { paths: ["/tmp/a.py", "/tmp/pkg"], position: { x: 1, y: 1 } });
    expect(overlay()).toBeNull();
    expect(props.onImport).toHaveBeenCalledWith("src", ["/tmp/a.py", "/tmp/pkg"]);
  });

  /** Drags src/main.py out of the tree, the pointer over the docs folder's row. */
  async function dragMainOverDocs() {
    const { props } = setup();
    await flush();
    document.elementFromPoint = () => row("docs");
    press(row("src/main.py"));
    move(30, 30);
    await flush();
    return props;
  }

  it.each(["Dropped", "Cancelled"])(
    "treats the next drag as outside files once an entry dragged out has ended (%s)",
    async (result) => {
      const props = await dragMainOverDocs();
      await emit("enter", { position: { x: 30, y: 30 } });
      expect(row("docs").className).toContain("is-drop-target");
      await emit("leave", {});
      // Dropped in another program: the window hears only the end of the drag.
      await act(async () => host.emit(drags()[0]!.onEvent as string, { result }));
      await emit("enter", { position: { x: 30, y: 30 } });
      await emit("over", { position: { x: 30, y: 30 } });
      expect(overlay()).toBe("Drop into lab");
      expect(document.querySelector(".is-drop-target")).toBeNull();
      await emit("drop", { paths: ["/tmp/notes.py"], position: { x: 30, y: 30 } });
      expect(props.onImport).toHaveBeenCalledWith(null, ["/tmp/notes.py"]);
      expect(props.onRename).not.toHaveBeenCalled();
    },
  );

  it("still moves its own entry when the drag's end is heard before its drop", async () => {
    const props = await dragMainOverDocs();
    await emit("over", { position: { x: 30, y: 30 } });
    await act(async () => host.emit(drags()[0]!.onEvent as string, { result: "Dropped" }));
    await emit("drop", { paths: ["/home/ana/lab/src/main.py"], position: { x: 30, y: 30 } });
    expect(props.onRename).toHaveBeenCalledWith("src/main.py", "docs/main.py");
    expect(props.onImport).not.toHaveBeenCalled();
  });

  it("hears no drops once it is gone", async () => {
    const { props } = setup();
    await flush();
    cleanup();
    expect(host.listening()).toBe(0);
    await emit("drop", { paths: ["/tmp/a.py"], position: { x: 1, y: 1 } });
    expect(props.onImport).not.toHaveBeenCalled();
  });

  it("moves an entry of its own dragged onto another folder's row, and leaves it where it is on its own folder", async () => {
    const { props } = setup();
    await flush();
    const under = { element: row("docs") as Element };
    document.elementFromPoint = () => under.element;
    press(row("src/main.py"));
    move(30, 30);
    await flush();
    await emit("over", { position: { x: 30, y: 30 } });
    expect(row("docs").className).toContain("is-drop-target");
    expect(overlay()).toBeNull();
    await emit("drop", { paths: ["/home/ana/lab/src/main.py"], position: { x: 30, y: 30 } });
    expect(props.onRename).toHaveBeenCalledWith("src/main.py", "docs/main.py");
    expect(props.onImport).not.toHaveBeenCalled();

    under.element = row("src/util.py");
    press(row("src/main.py"));
    move(30, 30);
    await flush();
    await emit("drop", { paths: ["/home/ana/lab/src/main.py"], position: { x: 30, y: 30 } });
    under.element = row("src/New Folder");
    press(row("src"));
    move(30, 30);
    await flush();
    await emit("drop", { paths: ["/home/ana/lab/src"], position: { x: 30, y: 30 } });
    expect(props.onRename).toHaveBeenCalledTimes(1);
    expect(props.onImport).not.toHaveBeenCalled();

    under.element = rootRow();
    press(row("src/main.py"));
    move(30, 30);
    await flush();
    await emit("drop", { paths: ["/home/ana/lab/src/main.py"], position: { x: 30, y: 30 } });
    expect(props.onRename).toHaveBeenLastCalledWith("src/main.py", "main.py");
  });
});
