// The action of every command id of the title bar's menus. Ids that no menu entry carries do nothing.
import { newMainFileName } from "../../base/newNames";
import { parentRelativePath } from "../../base/paths";
import type { EditorLanguage } from "../../editor/groups";
import type { CommandEditor, WorkbenchOperations } from "./operations";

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
    if (ops.localFolder === null) {
      void ops.openFolder();
      return;
    }
    const taken = ops.localEntries
      .filter((entry) => entry.kind === "file" && parentRelativePath(entry.relative) === null)
      .map((entry) => entry.name);
    void ops.onCreateLocalFile(null, language, newMainFileName(language, new Set(taken)));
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

const hasLocalWorkspace = (ops: WorkbenchOperations) => ops.workspaceMode === "local" && ops.localFolder !== null;

function showTerminal(ops: WorkbenchOperations) {
  ops.setBottomTab("terminal");
  ops.setBottomCollapsed(false);
}

const menuCommands: Record<string, (ops: WorkbenchOperations) => void> = {
  "file.newPython": (ops) => createMainFile("python", ops),
  "file.newJava": (ops) => createMainFile("java", ops),
  "file.openFolder": (ops) => void ops.openFolder(),
  "file.save": (ops) => {
    if (ops.activeFile) ops.saveOpenFile(ops.activeFile).catch(() => undefined);
  },
  "file.closeEditor": (ops) => {
    if (ops.focusedActiveRef) ops.closeFocusedTab(ops.focusedActiveRef);
    else if (ops.auxiliaryShown) ops.closeAuxiliaryTab();
  },
  "edit.undo": editorCommand("undo"),
  "edit.redo": editorCommand("redo"),
  "edit.cut": editorCommand("editor.action.clipboardCutAction"),
  "edit.copy": editorCommand("editor.action.clipboardCopyAction"),
  "edit.paste": editorCommand("editor.action.clipboardPasteAction"),
  "edit.find": editorCommand("actions.find"),
  "selection.selectAll": editorCommand("editor.action.selectAll"),
  "view.toggleExplorer": (ops) => ops.setSidePanelVisible((visible) => !visible),
  "view.togglePanel": (ops) => ops.setBottomCollapsed((collapsed) => !collapsed),
  "view.splitRight": (ops) => ops.splitEditor("vertical"),
  "view.splitDown": (ops) => ops.splitEditor("horizontal"),
  "view.joinEditors": (ops) => ops.joinEditors(),
  "view.toggleTheme": (ops) => ops.toggleTheme(),
  "run.runProgram": (ops) => ops.runActiveFile(),
  "terminal.toggle": (ops) => {
    if (!hasLocalWorkspace(ops)) return;
    if (ops.bottomTab === "terminal" && !ops.bottomCollapsed) {
      ops.setBottomCollapsed(true);
      return;
    }
    showTerminal(ops);
    ops.focusTerminal();
  },
  "terminal.new": (ops) => {
    if (!hasLocalWorkspace(ops)) return;
    showTerminal(ops);
    ops.restartTerminal();
    ops.focusTerminal();
  },
  "terminal.kill": (ops) => {
    if (hasLocalWorkspace(ops)) ops.killTerminal();
  },
  "terminal.clear": (ops) => {
    if (hasLocalWorkspace(ops)) ops.clearTerminal();
  },
  "help.documentation": (ops) => ops.setOpenDialog("docs"),
  "help.shortcuts": (ops) => ops.setOpenDialog("shortcuts"),
  "help.checkUpdates": (ops) => ops.setOpenDialog("about"),
  "help.about": (ops) => ops.setOpenDialog("about"),
};

export const menuCommandIds: readonly string[] = Object.keys(menuCommands);

/** Carries out a menu command; an unknown id does nothing. */
export function runMenuCommand(id: string, ops: WorkbenchOperations): void {
  if (Object.hasOwn(menuCommands, id)) menuCommands[id]?.(ops);
}
