import { describe, expect, it } from "vitest";
import type { LocalEntry } from "../../base/nativeRecords";
import type { Project, ProjectNode } from "../../services/offlineStore";
import { actions, runMenuCommand } from "./actions";
import { fakeWorkbench, type FakeState } from "../../testing/testOps";

const entry = (relative: string, kind: "file" | "folder" = "file"): LocalEntry => ({
  relative,
  name: relative.split("/").pop() ?? relative,
  kind,
  language: kind === "file" && relative.endsWith(".py") ? "python" : null,
});

const node = (name: string, parentId: string | null, type: "file" | "folder" = "file"): ProjectNode => ({
  id: `n-${name}`,
  projectId: "p1",
  parentId,
  type,
  name,
  content: type === "file" ? "" : null,
  language: type === "file" ? "python" : null,
  sortOrder: 0,
});

const project = (id: string, files: ProjectNode[]): Project => ({
  id,
  name: id,
  createdAt: "2026-01-05T10:00:00Z",
  updatedAt: "2026-01-05T10:00:00Z",
  files,
});

function run(id: string, state: FakeState = {}) {
  const workbench = fakeWorkbench(state);
  runMenuCommand(id, workbench.ops);
  return workbench.calls;
}

describe("menu commands", () => {
  const remote: FakeState = { workspaceMode: "remote", localFolder: null };
  const cases: [string, FakeState, string[]][] = [
    ["file.openFolder", {}, ["openFolder"]],
    ["file.save", {}, ["saveOpenFile main.py"]],
    ["file.save", { activeFile: null }, []],
    ["file.closeEditor", {}, ["closeFocusedTab local:/home/ada/course:main.py"]],
    ["file.closeEditor", { focusedActiveRef: null, auxiliaryShown: true }, ["closeAuxiliaryTab"]],
    ["file.closeEditor", { focusedActiveRef: null }, []],
    ["view.toggleExplorer", {}, ["sidePanelVisible=false"]],
    ["view.toggleExplorer", { sidePanelVisible: false }, ["sidePanelVisible=true"]],
    ["view.togglePanel", {}, ["bottomCollapsed=true"]],
    ["view.splitRight", {}, ["splitEditor vertical"]],
    ["view.splitDown", {}, ["splitEditor horizontal"]],
    ["view.joinEditors", {}, ["joinEditors"]],
    ["view.toggleTheme", {}, ["toggleTheme"]],
    ["run.runProgram", remote, ["runActiveFile"]],
    ["terminal.toggle", { bottomTab: "terminal" }, ["bottomCollapsed=true"]],
    [
      "terminal.toggle",
      { bottomTab: "terminal", bottomCollapsed: true },
      ["bottomTab=terminal", "bottomCollapsed=false", "terminalFocusToken+1"],
    ],
    [
      "terminal.toggle",
      { bottomTab: "problems" },
      ["bottomTab=terminal", "bottomCollapsed=false", "terminalFocusToken+1"],
    ],
    [
      "terminal.new",
      {},
      ["bottomTab=terminal", "bottomCollapsed=false", "terminalRestartToken+1", "terminalFocusToken+1"],
    ],
    ["terminal.kill", {}, ["terminalKillToken+1"]],
    ["terminal.clear", {}, ["terminalClearToken+1"]],
    ["help.documentation", {}, ["openDialog=docs"]],
    ["help.shortcuts", {}, ["openDialog=shortcuts"]],
    ["help.checkUpdates", {}, ["openDialog=about"]],
    ["help.about", {}, ["openDialog=about"]],
    // Ids of no menu entry: unknown ones, and the actions that only keys run.
    ["file.closeFolder", {}, []],
    ["file.print", {}, []],
    ["terminal.show", {}, []],
    ["toString", {}, []],
    ["", {}, []],
  ];

  it.each(cases)("%s with %j", (id, state, calls) => {
    expect(run(id, state)).toEqual(calls);
  });

  it.each(["terminal.toggle", "terminal.new", "terminal.kill", "terminal.clear"])(
    "%s does nothing in remote mode or without a local folder",
    (id) => {
      expect([run(id, remote), run(id, { localFolder: null })]).toEqual([[], []]);
    },
  );

  it("are told apart by their ids", () => {
    const ids = actions.map((action) => action.id);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe("edit commands", () => {
  const handlers: [string, string][] = [
    ["edit.undo", "undo"],
    ["edit.redo", "redo"],
    ["edit.cut", "editor.action.clipboardCutAction"],
    ["edit.copy", "editor.action.clipboardCopyAction"],
    ["edit.paste", "editor.action.clipboardPasteAction"],
    ["edit.find", "actions.find"],
    ["selection.selectAll", "editor.action.selectAll"],
  ];

  it.each(handlers)("%s focuses the editor and runs its %s", (id, handler) => {
    expect(run(id, { editor: "attached" })).toEqual(["editor.focus", `editor.trigger ${handler}`]);
  });

  it("do nothing without an editor, or with one that has left the page or been disposed", () => {
    const states: FakeState[] = [{}, { editor: "detached" }, { editor: "disposed" }];
    expect(states.flatMap((state) => handlers.flatMap(([id]) => run(id, state)))).toEqual([]);
  });
});

describe("new main file", () => {
  it("in the local folder takes the first name free at its top level", () => {
    const localEntries = [
      entry("main.py"),
      entry("main2.py"),
      entry("src", "folder"),
      entry("src/main3.py"),
      entry("main4.py", "folder"),
    ];
    expect(run("file.newPython", { localEntries })).toEqual(["onCreateLocalFile null python main3.py"]);
    expect(run("file.newJava", { localEntries: [entry("Main.java")] })).toEqual([
      "onCreateLocalFile null java Main2.java",
    ]);
  });

  it("in local mode without a folder asks for one, then creates the file in the folder chosen", async () => {
    const cancelled = fakeWorkbench({ localFolder: null });
    runMenuCommand("file.newJava", cancelled.ops);
    // The picker's answer has arrived once a task later.
    await new Promise((settled) => setTimeout(settled, 0));
    expect(cancelled.calls).toEqual(["openFolder"]);

    const chosen = fakeWorkbench({ localFolder: null, pickedFolder: [entry("main.py"), entry("lib/main2.py")] });
    runMenuCommand("file.newPython", chosen.ops);
    await expect.poll(() => chosen.calls).toEqual(["openFolder", "onCreateLocalFile null python main2.py"]);
  });

  it("in remote mode goes to the top of the first online workspace", () => {
    const projects = [
      project("p1", [node("main.py", null), node("lib", null, "folder"), node("main2.py", "n-lib")]),
      project("p2", []),
    ];
    expect(run("file.newPython", { workspaceMode: "remote", projects })).toEqual([
      "onCreateProjectNode p1 null file python main2.py",
    ]);
  });

  it("in remote mode without an online workspace tells the user and creates nothing", () => {
    expect(run("file.newJava", { workspaceMode: "remote", projects: [] })).toEqual([
      "message Create a workspace before adding files.",
    ]);
  });
});
