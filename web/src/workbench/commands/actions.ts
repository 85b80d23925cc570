// Every operation the workbench offers through its menus and window keys, one record each: its command
// id, where its menu shows it and under what label, the keys that run it, when it applies and what it
// does. The title bar's menus, the window's key handler and the keys the menus show all read this
// table, so a key cannot do something other than its menu entry. A new command with a menu entry and a
// key is one record here.
import type { LocalEntry } from "../../base/nativeRecords";
import { newMainFileName } from "../../base/newNames";
import { parentRelativePath } from "../../base/paths";
import type { EditorLanguage } from "../../editor/groups";
import type { CommandEditor, WorkbenchOperations } from "./operations";

export const menuNames = ["File", "Edit", "Selection", "View", "Run", "Terminal", "Help"] as const;
export type MenuName = (typeof menuNames)[number];

/** A state an action needs: outside it the action does nothing, its menu entry is disabled and its keys
 *  are left to the page. */
export type Condition = "localWorkspace";

export const conditions: Record<Condition, (ops: WorkbenchOperations) => boolean> = {
  localWorkspace: (ops) => ops.workspaceMode === "local" && ops.localFolder !== null,
};

export interface Action {
  /** The command id (menu and command joined by a dot). */
  id: string;
  /** The menu that lists it, in the table's order, and its label there; an action without one has keys only. */
  menu?: MenuName;
  label?: string;
  /** A separator line above its menu entry. */
  separatorBefore?: true;
  /** The window's keys that run it ("Ctrl+Shift+\", "F5", "Ctrl+K Ctrl+O"); its menu entry shows the first. */
  keys?: readonly string[];
  /** The key its menu entry shows when the window does not take one for it: the code editor's own key,
   *  or the key of another action that does something near it. */
  shownKey?: { editor: string } | { of: string };
  when?: Condition;
  /** Its keys act also when typed into a terminal view (the others are left to the shell). */
  inTerminal?: true;
  run(ops: WorkbenchOperations): void;
}

export const noWorkspaceNotice = "Create a workspace before adding files.";

/** The editor the edit commands act on: none once it has left the page (a preview or notice replaced it). */
function liveEditor(ops: WorkbenchOperations): CommandEditor | null {
  const editor = ops.editor;
  return editor?.getDomNode()?.isConnected ? editor : null;
}

/** Runs one of the editor's own commands; the editor takes the focus first, since its clipboard and undo
 *  commands act on the focused editor. */
function editorCommand(handlerId: string) {
  return (ops: WorkbenchOperations) => {
    const editor = liveEditor(ops);
    if (!editor) return;
    editor.focus();
    editor.trigger("menu", handlerId, null);
  };
}

/** A new main file: in the local folder's top level, or at the top of the first online workspace. */
export function createMainFile(language: EditorLanguage, ops: WorkbenchOperations): void {
  if (ops.workspaceMode === "local") {
    const createAmong = (entries: readonly LocalEntry[]) => {
      const taken = entries
        .filter((entry) => entry.kind === "file" && parentRelativePath(entry.relative) === null)
        .map((entry) => entry.name);
      void ops.onCreateLocalFile(null, language, newMainFileName(language, new Set(taken)));
    };
    if (ops.localFolder === null) {
      // Without a folder one is asked for first; the file goes into the folder chosen.
      void ops.openFolder().then((entries) => {
        if (entries) createAmong(entries);
      });
      return;
    }
    createAmong(ops.localEntries);
    return;
  }
  const project = ops.projects[0];
  if (!project) {
    void ops.showMessage(noWorkspaceNotice);
    return;
  }
  const taken = project.files.filter((node) => node.type === "file" && node.parentId === null).map((n) => n.name);
  void ops.onCreateProjectNode(project, null, "file", language, newMainFileName(language, new Set(taken)));
}

function showTerminal(ops: WorkbenchOperations) {
  ops.setBottomTab("terminal");
  ops.setBottomCollapsed(false);
}

export const actions: readonly Action[] = [
  { id: "file.newPython", menu: "File", label: "New Python File", run: (ops) => createMainFile("python", ops) },
  { id: "file.newJava", menu: "File", label: "New Java File", run: (ops) => createMainFile("java", ops) },
  {
    id: "file.openFolder",
    menu: "File",
    label: "Open Folder…",
    separatorBefore: true,
    keys: ["Ctrl+K Ctrl+O"],
    run: (ops) => void ops.openFolder(),
  },
  {
    id: "file.save",
    menu: "File",
    label: "Save",
    keys: ["Ctrl+S"],
    run: (ops) => {
      if (ops.activeFile) ops.saveOpenFile(ops.activeFile).catch(() => undefined);
    },
  },
  {
    id: "file.closeEditor",
    menu: "File",
    label: "Close Editor",
    keys: ["Ctrl+W"],
    run: (ops) => {
      if (ops.focusedActiveRef) ops.closeFocusedTab(ops.focusedActiveRef);
      else if (ops.auxiliaryShown) ops.closeAuxiliaryTab();
    },
  },
  {
    id: "file.print",
    keys: ["Ctrl+P"],
    inTerminal: true,
    run: (ops) => {
      if (ops.activeFile) ops.print();
    },
  },
  { id: "edit.undo", menu: "Edit", label: "Undo", shownKey: { editor: "Ctrl+Z" }, run: editorCommand("undo") },
  { id: "edit.redo", menu: "Edit", label: "Redo", shownKey: { editor: "Ctrl+Y" }, run: editorCommand("redo") },
  {
    id: "edit.cut",
    menu: "Edit",
    label: "Cut",
    separatorBefore: true,
    shownKey: { editor: "Ctrl+X" },
    run: editorCommand("editor.action.clipboardCutAction"),
  },
  {
    id: "edit.copy",
    menu: "Edit",
    label: "Copy",
    shownKey: { editor: "Ctrl+C" },
    run: editorCommand("editor.action.clipboardCopyAction"),
  },
  {
    id: "edit.paste",
    menu: "Edit",
    label: "Paste",
    shownKey: { editor: "Ctrl+V" },
    run: editorCommand("editor.action.clipboardPasteAction"),
  },
  { id: "edit.find", menu: "Edit", label: "Find", shownKey: { editor: "Ctrl+F" }, run: editorCommand("actions.find") },
  {
    id: "selection.selectAll",
    menu: "Selection",
    label: "Select All",
    shownKey: { editor: "Ctrl+A" },
    run: editorCommand("editor.action.selectAll"),
  },
  {
    id: "view.toggleExplorer",
    menu: "View",
    label: "Toggle Explorer",
    keys: ["Ctrl+B"],
    run: (ops) => ops.setSidePanelVisible((visible) => !visible),
  },
  {
    id: "view.togglePanel",
    menu: "View",
    label: "Toggle Panel",
    keys: ["Ctrl+J"],
    inTerminal: true,
    run: (ops) => ops.setBottomCollapsed((collapsed) => !collapsed),
  },
  {
    id: "view.splitRight",
    menu: "View",
    label: "Split Editor Right",
    separatorBefore: true,
    keys: ["Ctrl+\\"],
    inTerminal: true,
    run: (ops) => ops.splitEditor("vertical"),
  },
  {
    id: "view.splitDown",
    menu: "View",
    label: "Split Editor Down",
    keys: ["Ctrl+Shift+\\"],
    inTerminal: true,
    run: (ops) => ops.splitEditor("horizontal"),
  },
  { id: "view.joinEditors", menu: "View", label: "Join Editor Groups", run: (ops) => ops.joinEditors() },
  {
    id: "view.toggleTheme",
    menu: "View",
    label: "Toggle Theme",
    separatorBefore: true,
    run: (ops) => ops.toggleTheme(),
  },
  {
    id: "run.runProgram",
    menu: "Run",
    label: "Run Program",
    keys: ["F5", "Ctrl+Enter"],
    run: (ops) => ops.runActiveFile(),
  },
  // The menu entry toggles the terminal; its key only ever shows it (and is the entry's shown key).
  {
    id: "terminal.toggle",
    menu: "Terminal",
    label: "Toggle Terminal",
    shownKey: { of: "terminal.show" },
    when: "localWorkspace",
    run: (ops) => {
      if (ops.bottomTab === "terminal" && !ops.bottomCollapsed) {
        ops.setBottomCollapsed(true);
        return;
      }
      showTerminal(ops);
      ops.focusTerminal();
    },
  },
  {
    id: "terminal.show",
    keys: ["Ctrl+`"],
    when: "localWorkspace",
    inTerminal: true,
    run: (ops) => {
      showTerminal(ops);
      ops.focusTerminal();
    },
  },
  {
    id: "terminal.new",
    menu: "Terminal",
    label: "New Terminal",
    when: "localWorkspace",
    run: (ops) => {
      showTerminal(ops);
      ops.restartTerminal();
      ops.focusTerminal();
    },
  },
  {
    id: "terminal.kill",
    menu: "Terminal",
    label: "Kill Terminal",
    when: "localWorkspace",
    run: (ops) => ops.killTerminal(),
  },
  {
    id: "terminal.clear",
    menu: "Terminal",
    label: "Clear Terminal",
    when: "localWorkspace",
    run: (ops) => ops.clearTerminal(),
  },
  { id: "help.documentation", menu: "Help", label: "Documentation", run: (ops) => ops.setOpenDialog("docs") },
  { id: "help.shortcuts", menu: "Help", label: "Keyboard Shortcuts", run: (ops) => ops.setOpenDialog("shortcuts") },
  {
    id: "help.checkUpdates",
    menu: "Help",
    label: "Check for Updates…",
    separatorBefore: true,
    run: (ops) => ops.setOpenDialog("about"),
  },
  {
    id: "help.about",
    menu: "Help",
    label: "About Tavelorn",
    separatorBefore: true,
    run: (ops) => ops.setOpenDialog("about"),
  },
];

const byId = new Map(actions.map((action) => [action.id, action]));

export function actionById(id: string): Action | undefined {
  return byId.get(id);
}

/** Whether the action applies in the workbench's current state. */
export const applies = (action: Action, ops: WorkbenchOperations) =>
  action.when === undefined || conditions[action.when](ops);

/** The key text a menu entry shows: the action's first key, the editor's key, or the named action's. */
export function shownKeyOf(action: Action): string | undefined {
  if (action.keys) return action.keys[0];
  if (!action.shownKey) return undefined;
  if ("editor" in action.shownKey) return action.shownKey.editor;
  const other = actionById(action.shownKey.of);
  return other ? shownKeyOf(other) : undefined;
}

/** Carries out the menu command of that id when it applies; an id no menu entry carries does nothing. */
export function runMenuCommand(id: string, ops: WorkbenchOperations): void {
  const action = byId.get(id);
  if (action?.menu !== undefined && applies(action, ops)) action.run(ops);
}
