import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type Answer } from "../testing/testHost";
import type { Project, ProjectNode } from "../services/offlineStore";
import { WorkspacesExplorer, type WorkspacesExplorerProps } from "./WorkspacesExplorer";

function node(id: string, parentId: string | null, name: string, sortOrder = 0): ProjectNode {
  const type = name.includes(".") ? "file" : "folder";
  return {
    id,
    projectId: "lab",
    parentId,
    type,
    name,
    content: type === "file" ? `# ${name}\n` : null,
    language: name.endsWith(".java") ? "java" : null,
    sortOrder,
  };
}

const lab: Project = {
  id: "lab",
  name: "Lab 1",
  createdAt: "",
  updatedAt: "",
  files: [
    node("src", null, "src", 0),
    node("main", "src", "Main.java"),
    node("pkg", "src", "pkg"),
    node("util", "pkg", "util.py"),
    node("notes", null, "notes.py", 1),
    node("nf", null, "New Folder", 2),
    node("nf2", null, "new folder2", 3),
  ],
};
const empty: Project = { id: "empty", name: "Scratch", createdAt: "", updatedAt: "", files: [] };

let host: ReturnType<typeof fakeHost>;
let dialogs: { message: string; buttons: unknown }[];
let answerYes: boolean;
let answers: Record<string, Answer>;

beforeEach(() => {
  dialogs = [];
  answerYes = true;
  answers = {
    "plugin:dialog|message": (args) => {
      dialogs.push({ message: String(args.message), buttons: args.buttons });
      return answerYes;
    },
    prepare_workspace_drag: () => "/tmp/tavelorn-workspace-drag/1/Lab 1",
    read_external_project_entries: () => [
      { relative: "a.py", name: "a.py", kind: "file", content: "a = 1\n", language: "python" },
    ],
    "plugin:drag|start_drag": () => null,
  };
  host = fakeHost({
    ...Object.fromEntries(Object.keys(answers).map((name) => [name, (a, e) => answers[name]!(a, e)])),
  });
});
// Each test installs its own fake native side in beforeEach; this file's module context keeps it.
afterEach(cleanup);

function setup(overrides: Partial<WorkspacesExplorerProps> = {}) {
  const props: WorkspacesExplorerProps = {
    projects: [lab, empty],
    active: null,
    filter: "",
    isLoading: false,
    error: null,
    onOpen: vi.fn(),
    onCreateProject: vi.fn(async () => true),
    onCreateProjectNode: vi.fn(async () => true),
    onDuplicateProjectNode: vi.fn(async () => undefined),
    onImportProjectEntries: vi.fn(async () => undefined),
    onRenameProjectNode: vi.fn(async () => true),
    onMoveProjectNode: vi.fn(async () => true),
    onDeleteProjectNode: vi.fn(async () => undefined),
    onRefresh: vi.fn(),
    ...overrides,
  };
  const view = render(<WorkspacesExplorer {...props} />);
  return {
    props,
    rerender: (next: Partial<WorkspacesExplorerProps>) => view.rerender(<WorkspacesExplorer {...props} {...next} />),
  };
}

const flush = () => act(async () => undefined);
const nodeRow = (id: string) => document.querySelector<HTMLElement>(`[data-project-node-id="${id}"]`);
const treeOf = (name: string) => screen.getByRole("tree", { name });
const names = (tree: HTMLElement) => [...tree.querySelectorAll(".tree-row .name")].map((n) => n.textContent);
const input = () => document.querySelector<HTMLInputElement>(".tree-rename");
const menuItems = () => screen.queryAllByRole("menuitem").map((item) => item.textContent);
const tool = (name: string) =>
  within(document.querySelector<HTMLElement>(".explorer-toolbar")!).getByRole("button", { name });

async function type(field: HTMLInputElement, value: string, key = "Enter") {
  fireEvent.change(field, { target: { value } });
  fireEvent.keyDown(field, { key });
  await flush();
}

function menuOn(id: string | null, item: string) {
  if (id === null) fireEvent.contextMenu(within(treeOf("Lab 1")).getByTitle("Lab 1 — drag to download"));
  else fireEvent.contextMenu(nodeRow(id)!);
  fireEvent.click(screen.getByRole("menuitem", { name: item }));
}

describe("WorkspacesExplorer: what it shows", () => {
  it("draws each workspace as a tree in the given order, nodes by sort order then name", () => {
    setup();
    expect(screen.getAllByRole("tree").map((tree) => tree.getAttribute("aria-label"))).toEqual(["Lab 1", "Scratch"]);
    expect(names(treeOf("Lab 1"))).toEqual([
      "Lab 1",
      "src",
      "Main.java",
      "pkg",
      "util.py",
      "notes.py",
      "New Folder",
      "new folder2",
    ]);
    expect(within(treeOf("Scratch")).getByText("This workspace is empty.")).toBeTruthy();
    expect(nodeRow("src")!.className).toBe("tree-row tree-folder");
    expect(nodeRow("util")!.style.paddingLeft).toBe("52px");
    expect(nodeRow("notes")!.title).toBe("notes.py — drag to download");
  });

  it("marks the active file and opens a file from its button", () => {
    const { props } = setup({ active: { kind: "project", projectId: "lab", nodeId: "notes" } });
    expect(nodeRow("notes")!.className).toBe("tree-row is-active");
    fireEvent.click(within(nodeRow("main")!).getByRole("button", { name: "Main.java" }));
    expect(props.onOpen).toHaveBeenCalledWith({ kind: "project", projectId: "lab", nodeId: "main" });
  });

  it.each<[Partial<WorkspacesExplorerProps>, string[]]>([
    [{ projects: [], isLoading: true }, ["Loading workspaces…"]],
    [{ projects: [lab], isLoading: true }, []],
    [{ projects: [] }, ["No workspaces are available yet. Connect to sync or use New Workspace above."]],
    [{ filter: "zzz" }, ["No workspace or file matches that."]],
    [{ projects: [], error: "No connection to Tavelorn." }, ["No connection to Tavelorn.Try again"]],
  ])("with %j says %j", (fields, texts) => {
    const { props } = setup(fields);
    expect(
      [...document.querySelectorAll(".remote-workspace-explorer > .side-empty")].map((p) => p.textContent),
    ).toEqual(texts);
    if (fields.error) {
      fireEvent.click(screen.getByRole("button", { name: "Try again" }));
      expect(props.onRefresh).toHaveBeenCalledTimes(1);
    }
  });

  it("enables New File and New Folder only with a workspace", () => {
    setup({ projects: [] });
    expect(
      [tool("New Workspace"), tool("New File"), tool("New Folder"), tool("Refresh Workspaces")].map(
        (b) => (b as HTMLButtonElement).disabled,
      ),
    ).toEqual([false, true, true, false]);
  });

  it.each([
    ["lab", ["Lab 1", "src", "Main.java", "pkg", "util.py", "notes.py", "New Folder", "new folder2"], false],
    ["UTIL", ["Lab 1", "src", "pkg", "util.py"], false],
    ["src", ["Lab 1", "src"], false],
  ])("filters by %j, drawing everything it shows expanded", (filter, shown, scratchShown) => {
    setup({ filter: ` ${filter} ` });
    expect(names(treeOf("Lab 1"))).toEqual(shown);
    expect(screen.queryByRole("tree", { name: "Scratch" }) !== null).toBe(scratchShown);
  });

  it("keeps a folder's own flag under the filter and shows it again once the filter is cleared", () => {
    const { rerender } = setup({ filter: "util" });
    fireEvent.click(within(nodeRow("pkg")!).getByRole("button", { name: "pkg" }));
    expect(names(treeOf("Lab 1"))).toContain("util.py");
    rerender({ filter: "" });
    expect(names(treeOf("Lab 1"))).not.toContain("util.py");
  });
});

describe("WorkspacesExplorer: menus and drafts", () => {
  it.each([
    [null, ["New Folder"]],
    ["src", ["New Folder", "Rename", "Move to…", "Delete"]],
    ["notes", ["Duplicate", "Rename", "Move to…", "Delete"]],
  ])("offers on %s the items %j", (id, items) => {
    setup();
    if (id === null) fireEvent.click(within(treeOf("Lab 1")).getByRole("button", { name: "Actions for Lab 1" }));
    else fireEvent.contextMenu(nodeRow(id)!);
    expect(menuItems()).toEqual(items);
    expect(document.querySelectorAll(".explorer-menu-sep")).toHaveLength(id === "src" ? 1 : 0);
  });

  it("opens the workspace's menu on an empty part of its tree, and closes it on Escape", () => {
    setup();
    fireEvent.contextMenu(treeOf("Scratch"), { clientX: 5, clientY: 6 });
    expect(screen.getByRole("menu").style.cssText).toBe("left: 5px; top: 6px;");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("drafts a new folder with a free name and sends it; false keeps the draft for another try", async () => {
    const onCreateProjectNode = vi.fn(async () => false);
    setup({ onCreateProjectNode });
    menuOn(null, "New Folder");
    expect(input()!.value).toBe("New Folder3");
    expect(input()!.closest(".tree-row")!.className).toBe("tree-row is-draft");
    await type(input()!, " lib ");
    expect(onCreateProjectNode).toHaveBeenCalledWith(lab, null, "folder", null, "lib");
    expect(input()!.value).toBe(" lib ");
    onCreateProjectNode.mockResolvedValueOnce(true);
    await type(input()!, "lib");
    expect(input()).toBeNull();
  });

  it("drafts a new folder inside a collapsed folder and shows it there", () => {
    setup();
    fireEvent.click(within(nodeRow("pkg")!).getByRole("button", { name: "pkg" }));
    menuOn("pkg", "New Folder");
    const draft = input()!.closest(".tree-row") as HTMLElement;
    expect(draft.style.paddingLeft).toBe("52px");
    expect(names(treeOf("Lab 1"))).toContain("util.py");
  });

  it.each([
    ["a/b", 0],
    ["a\\b", 0],
    ["x".repeat(121), 0],
    ["   ", 0],
    ["notes.py", 1],
    ["..", 1],
  ])("renaming to %j sends %i call(s)", async (name, calls) => {
    const { props } = setup();
    menuOn("notes", "Rename");
    expect(input()!.value).toBe("notes.py");
    await type(input()!, name);
    expect(props.onRenameProjectNode).toHaveBeenCalledTimes(calls);
    if (calls)
      expect(props.onRenameProjectNode).toHaveBeenCalledWith(lab, expect.objectContaining({ id: "notes" }), name);
    expect(input()).toBeNull();
  });

  it("submits a draft once, whether by Enter, a second Enter or leaving the field, and cancels on Escape", async () => {
    let finish!: (done: boolean) => void;
    const onRenameProjectNode = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    setup({ onRenameProjectNode });
    menuOn("notes", "Rename");
    fireEvent.change(input()!, { target: { value: "main.py" } });
    fireEvent.keyDown(input()!, { key: "Enter" });
    fireEvent.keyDown(input()!, { key: "Enter" });
    fireEvent.blur(input()!);
    expect(onRenameProjectNode).toHaveBeenCalledTimes(1);
    await act(async () => finish(true));
    expect(input()).toBeNull();
    menuOn("src", "Rename");
    await type(input()!, "lib", "Escape");
    expect(input()).toBeNull();
    expect(onRenameProjectNode).toHaveBeenCalledTimes(1);
  });

  it("duplicates a file under a free copy name among its siblings", () => {
    const files = [...lab.files, node("copy", null, "notes copy.py")];
    const { props } = setup({ projects: [{ ...lab, files }] });
    menuOn("notes", "Duplicate");
    expect(props.onDuplicateProjectNode).toHaveBeenCalledWith(
      expect.objectContaining({ id: "lab" }),
      expect.objectContaining({ id: "notes" }),
      "notes copy2.py",
    );
  });

  it.each([
    ["src", true, 'Delete "src" and everything inside it? This cannot be undone.', 1],
    ["notes", true, 'Delete "notes.py"? This cannot be undone.', 1],
    ["notes", false, 'Delete "notes.py"? This cannot be undone.', 0],
  ])("asks before deleting %s (answer %s)", async (id, yes, question, calls) => {
    answerYes = yes;
    const { props } = setup();
    menuOn(id, "Delete");
    await flush();
    expect(dialogs.map((d) => d.message)).toEqual([question]);
    expect(props.onDeleteProjectNode).toHaveBeenCalledTimes(calls);
  });
});

describe("WorkspacesExplorer: moving", () => {
  const options = () =>
    [...screen.getByRole("combobox", { name: "Destination" }).querySelectorAll("option")].map((o) => o.textContent);
  const moveButton = () => within(screen.getByRole("dialog")).getByRole<HTMLButtonElement>("button", { name: /^Mov/ });

  it("offers every folder outside the node itself, by path, and starts at its parent", () => {
    setup();
    menuOn("src", "Move to…");
    expect(screen.getByRole("dialog", { name: "Move src" })).toBeTruthy();
    expect(options()).toEqual(["Workspace root", "New Folder", "new folder2"]);
    cleanup();
    setup();
    menuOn("util", "Move to…");
    expect(options()).toEqual(["Workspace root", "New Folder", "new folder2", "src", "src/pkg"]);
    expect(screen.getByRole<HTMLSelectElement>("combobox", { name: "Destination" }).value).toBe("pkg");
    expect(moveButton().disabled).toBe(true);
  });

  it("moves to the chosen folder, stays open on false and closes on true", async () => {
    let finish!: (done: boolean) => void;
    const onMoveProjectNode = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    setup({ onMoveProjectNode });
    menuOn("notes", "Move to…");
    expect(moveButton().disabled).toBe(true);
    fireEvent.change(screen.getByRole("combobox", { name: "Destination" }), { target: { value: "pkg" } });
    act(() => {
      moveButton().click();
      moveButton().click();
    });
    expect(moveButton().textContent).toBe("Moving…");
    expect(onMoveProjectNode).toHaveBeenCalledTimes(1);
    expect(onMoveProjectNode).toHaveBeenCalledWith(lab, expect.objectContaining({ id: "notes" }), "pkg");
    await act(async () => finish(false));
    expect(moveButton().textContent).toBe("Move");
    fireEvent.change(screen.getByRole("combobox", { name: "Destination" }), { target: { value: "src" } });
    fireEvent.click(moveButton());
    await act(async () => finish(true));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
    ["a press on the backdrop", () => fireEvent.mouseDown(document.querySelector(".project-dialog-backdrop")!)],
  ])("closes on %s but not on a press inside", (_, close) => {
    const { props } = setup();
    menuOn("notes", "Move to…");
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    close();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(props.onMoveProjectNode).not.toHaveBeenCalled();
  });
});

describe("WorkspacesExplorer: the create dialog", () => {
  const field = (name: string) => within(screen.getByRole("dialog")).getByLabelText(name);

  it.each([
    ["New Workspace", "New workspace", "New Workspace", 160, []],
    ["New File", "New file", "main.py", 120, ["Workspace", "Language"]],
    ["New Folder", "New folder", "New Folder", 120, ["Workspace"]],
  ])("%s opens %j proposing %j", (button, title, name, limit, selects) => {
    setup();
    fireEvent.click(tool(button));
    const dialog = screen.getByRole("dialog", { name: title });
    const nameField = within(dialog).getByLabelText<HTMLInputElement>("Name");
    expect([nameField.value, nameField.maxLength, document.activeElement === nameField]).toEqual([name, limit, true]);
    expect([nameField.selectionStart, nameField.selectionEnd]).toEqual([0, name.length]);
    expect(
      within(dialog)
        .queryAllByRole("combobox")
        .map((select) => select.closest("label")!.firstChild!.textContent),
    ).toEqual(selects);
  });

  it("switches a starter name with the language and leaves a typed one", () => {
    setup();
    fireEvent.click(tool("New File"));
    fireEvent.change(field("Language"), { target: { value: "java" } });
    expect((field("Name") as HTMLInputElement).value).toBe("Main.java");
    fireEvent.change(field("Language"), { target: { value: "python" } });
    expect((field("Name") as HTMLInputElement).value).toBe("main.py");
    fireEvent.change(field("Name"), { target: { value: "app.py" } });
    fireEvent.change(field("Language"), { target: { value: "java" } });
    expect((field("Name") as HTMLInputElement).value).toBe("app.py");
  });

  it("creates a file at the top level of the chosen workspace, once for two quick Enters", async () => {
    let finish!: (done: boolean) => void;
    const onCreateProjectNode = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    setup({ onCreateProjectNode });
    fireEvent.click(tool("New File"));
    fireEvent.change(field("Workspace"), { target: { value: "empty" } });
    fireEvent.change(field("Language"), { target: { value: "java" } });
    fireEvent.keyDown(field("Name"), { key: "Enter" });
    fireEvent.keyDown(field("Name"), { key: "Enter" });
    expect(onCreateProjectNode).toHaveBeenCalledTimes(1);
    expect(onCreateProjectNode).toHaveBeenCalledWith(empty, null, "file", "java", "Main.java");
    await act(async () => finish(false));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await act(async () => finish(true));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("creates a workspace by its trimmed name, and not at all with a blank one", async () => {
    const { props } = setup();
    fireEvent.click(tool("New Workspace"));
    fireEvent.change(field("Name"), { target: { value: "   " } });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Create" }).disabled).toBe(true);
    fireEvent.keyDown(field("Name"), { key: "Enter" });
    await flush();
    expect(props.onCreateProject).not.toHaveBeenCalled();
    fireEvent.change(field("Name"), { target: { value: " Lab/2 " } });
    fireEvent.keyDown(field("Name"), { key: "Enter" });
    await flush();
    expect(props.onCreateProject).toHaveBeenCalledWith("Lab/2");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("leaves the dialog open and calls nothing when its workspace vanished meanwhile", async () => {
    const { props, rerender } = setup();
    fireEvent.click(tool("New Folder"));
    rerender({ projects: [empty] });
    fireEvent.keyDown(field("Name"), { key: "Enter" });
    await flush();
    expect(props.onCreateProjectNode).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog", { name: "New folder" })).toBeTruthy();
  });

  it.each([
    ["Escape in the name", () => fireEvent.keyDown(field("Name"), { key: "Escape" })],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
    ["a press on the backdrop", () => fireEvent.mouseDown(document.querySelector(".project-dialog-backdrop")!)],
  ])("closes on %s", (_, close) => {
    setup();
    fireEvent.click(tool("New Workspace"));
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    close();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("WorkspacesExplorer: drags", () => {
  const press = (element: Element) => fireEvent.pointerDown(element, { button: 0, clientX: 10, clientY: 10 });
  const move = (x: number, y: number) => fireEvent.pointerMove(window, { clientX: x, clientY: y });
  const called = (name: string) => host.calls.filter((call) => call.name === name).map((call) => call.args);

  it("writes the item out after 6 pixels and drags the written path, not after 5", async () => {
    setup();
    press(nodeRow("src")!);
    move(15, 10);
    fireEvent.pointerUp(window);
    move(60, 60);
    await flush();
    expect(called("prepare_workspace_drag")).toEqual([]);
    press(nodeRow("src")!);
    move(16, 10);
    move(30, 10);
    await flush();
    expect(called("prepare_workspace_drag")).toEqual([
      {
        entries: [
          { relative: "src", kind: "folder", content: null },
          { relative: "src/Main.java", kind: "file", content: "# Main.java\n" },
          { relative: "src/pkg", kind: "folder", content: null },
          { relative: "src/pkg/util.py", kind: "file", content: "# util.py\n" },
        ],
      },
    ]);
    expect(called("plugin:drag|start_drag")).toEqual([
      expect.objectContaining({ items: ["/tmp/tavelorn-workspace-drag/1/Lab 1"], mode: "copy" }),
    ]);
  });

  it("drags the whole workspace from its root row, and nothing from the actions button", async () => {
    setup();
    press(within(treeOf("Scratch")).getByRole("button", { name: "Actions for Scratch" }));
    move(40, 40);
    press(within(treeOf("Scratch")).getByTitle("Scratch — drag to download"));
    move(40, 40);
    await flush();
    expect(called("prepare_workspace_drag")).toEqual([
      { entries: [{ relative: "Scratch", kind: "folder", content: null }] },
    ]);
  });

  it("shows the native side's failure in a message", async () => {
    answers.prepare_workspace_drag = () => {
      throw "cannot prepare download folder: No space left on device";
    };
    setup();
    press(nodeRow("notes")!);
    move(40, 40);
    await flush();
    expect(dialogs).toEqual([{ message: "cannot prepare download folder: No space left on device", buttons: "Ok" }]);
    expect(called("plugin:drag|start_drag")).toEqual([]);
  });

  const emit = (event: string, payload: unknown) =>
    act(async () => {
      host.emit(`tavelorn://drag-${event}`, payload);
    });

  it.each([
    ["a file row inside a folder", () => nodeRow("util")!, "pkg"],
    ["a top-level file row", () => nodeRow("notes")!, null],
    ["a folder row", () => nodeRow("pkg")!, "pkg"],
    ["the root row", () => within(treeOf("Lab 1")).getByTitle("Lab 1 — drag to download"), null],
  ])("imports a drop on %s into its folder", async (_, under, parentId) => {
    const { props } = setup();
    await flush();
    document.elementFromPoint = () => under();
    await emit("over", { position: { x: 5, y: 5 } });
    expect(treeOf("Lab 1").className).toBe("workspace-tree is-drop-target");
    expect(treeOf("Scratch").className).toBe("workspace-tree");
    await emit("drop", { paths: ["/home/ana/a.py"], position: { x: 5, y: 5 } });
    expect(called("read_external_project_entries")).toEqual([{ sources: ["/home/ana/a.py"] }]);
    expect(props.onImportProjectEntries).toHaveBeenCalledTimes(1);
    expect(props.onImportProjectEntries).toHaveBeenCalledWith(lab, parentId, [
      { relative: "a.py", name: "a.py", kind: "file", content: "a = 1\n", language: "python" },
    ]);
    expect(treeOf("Lab 1").className).toBe("workspace-tree");
  });

  it("finds the row at the position divided by the pixel ratio when the raw position misses", async () => {
    const { props } = setup();
    await flush();
    const ratio = window.devicePixelRatio;
    window.devicePixelRatio = 2;
    const points: number[][] = [];
    document.elementFromPoint = (x, y) => (points.push([x, y]), x === 50 ? nodeRow("src") : document.body);
    await emit("drop", { paths: ["/home/ana/a.py"], position: { x: 100, y: 40 } });
    window.devicePixelRatio = ratio;
    expect(points.slice(0, 2)).toEqual([
      [100, 40],
      [50, 20],
    ]);
    expect(props.onImportProjectEntries).toHaveBeenCalledWith(lab, "src", expect.any(Array));
  });

  it("shows why nothing was imported, and ignores drops outside every tree", async () => {
    answers.read_external_project_entries = () => {
      throw "No supported .py or .java files or folders were dropped.";
    };
    const { props } = setup();
    await flush();
    document.elementFromPoint = () => document.body;
    await emit("drop", { paths: ["/home/ana/notes.txt"], position: { x: 5, y: 5 } });
    expect(called("read_external_project_entries")).toEqual([]);
    document.elementFromPoint = () => nodeRow("notes");
    await emit("drop", { paths: ["/home/ana/notes.txt"], position: { x: 5, y: 5 } });
    await flush();
    expect(dialogs.map((d) => d.message)).toEqual(["No supported .py or .java files or folders were dropped."]);
    expect(props.onImportProjectEntries).not.toHaveBeenCalled();
  });
});
