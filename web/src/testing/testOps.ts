// A workbench for the key and command tests: plain state, and every operation written down in order.
import type { LocalEntry } from "../base/nativeRecords";
import { fileKey, type OpenFile } from "../editor/groups";
import type { Project } from "../services/offlineStore";
import type { CommandEditor, Toggle, WorkbenchOperations } from "../workbench/commands/operations";

export const mainPy: OpenFile = {
  ref: { kind: "local", root: "/home/ada/course", relative: "main.py" },
  name: "main.py",
  language: "python",
  content: "print(1)\n",
  stdin: "",
  readOnly: false,
  context: "course",
  task: null,
};

export interface FakeWorkbench {
  ops: WorkbenchOperations;
  calls: string[];
}

export type FakeState = Partial<
  Pick<
    WorkbenchOperations,
    | "workspaceMode"
    | "localFolder"
    | "localEntries"
    | "projects"
    | "activeFile"
    | "focusedActiveRef"
    | "auxiliaryShown"
    | "bottomTab"
    | "bottomCollapsed"
  >
> & {
  sidePanelVisible?: boolean;
  editor?: EditorPlace;
  /** The listing of the folder the folder picker opens; none: the picker is cancelled. */
  pickedFolder?: readonly LocalEntry[];
};

/** Local mode with a folder, main.py active in the focused group, the Problems tab open. */
export function fakeWorkbench(state: FakeState = {}): FakeWorkbench {
  const calls: string[] = [];
  const note = (call: string) => {
    calls.push(call);
  };
  let bottomCollapsed = state.bottomCollapsed ?? false;
  let sidePanelVisible = state.sidePanelVisible ?? true;
  const apply = (current: boolean, value: Toggle) => (typeof value === "function" ? value(current) : value);
  const ops: WorkbenchOperations = {
    workspaceMode: state.workspaceMode ?? "local",
    localFolder: state.localFolder === undefined ? "/home/ada/course" : state.localFolder,
    localEntries: state.localEntries ?? ([] as LocalEntry[]),
    projects: state.projects ?? ([] as Project[]),
    activeFile: state.activeFile === undefined ? mainPy : state.activeFile,
    focusedActiveRef: state.focusedActiveRef === undefined ? mainPy.ref : state.focusedActiveRef,
    auxiliaryShown: state.auxiliaryShown ?? false,
    bottomTab: state.bottomTab ?? "problems",
    bottomCollapsed,
    editor: state.editor ? fakeEditor(calls, state.editor) : null,
    setBottomCollapsed: (value) => {
      bottomCollapsed = apply(bottomCollapsed, value);
      note(`bottomCollapsed=${bottomCollapsed}`);
    },
    setBottomTab: (tab) => note(`bottomTab=${tab}`),
    setSidePanelVisible: (value) => {
      sidePanelVisible = apply(sidePanelVisible, value);
      note(`sidePanelVisible=${sidePanelVisible}`);
    },
    setOpenDialog: (dialog) => note(`openDialog=${dialog}`),
    focusTerminal: () => note("terminalFocusToken+1"),
    restartTerminal: () => note("terminalRestartToken+1"),
    killTerminal: () => note("terminalKillToken+1"),
    clearTerminal: () => note("terminalClearToken+1"),
    splitEditor: (orientation) => note(`splitEditor ${orientation}`),
    joinEditors: () => note("joinEditors"),
    runActiveFile: () => note("runActiveFile"),
    saveOpenFile: (file) => {
      note(`saveOpenFile ${file.name}`);
      return Promise.reject(new Error("the disk is full"));
    },
    closeFocusedTab: (ref) => note(`closeFocusedTab ${fileKey(ref)}`),
    closeAuxiliaryTab: () => note("closeAuxiliaryTab"),
    openFolder: () => {
      note("openFolder");
      return Promise.resolve(state.pickedFolder ?? null);
    },
    toggleTheme: () => note("toggleTheme"),
    print: () => note("print"),
    onCreateLocalFile: (parent, language, name) => note(`onCreateLocalFile ${parent} ${language} ${name}`),
    onCreateProjectNode: (project, parentId, type, language, name) =>
      note(`onCreateProjectNode ${project.id} ${parentId} ${type} ${language} ${name}`),
    showMessage: (text) => note(`message ${text}`),
  };
  return { ops, calls };
}

/** Where the code editor is: on the page, taken off it, or disposed. */
export type EditorPlace = "attached" | "detached" | "disposed";

/** An editor that writes down what it is asked. */
function fakeEditor(calls: string[], where: EditorPlace): CommandEditor {
  const element = document.createElement("div");
  if (where === "attached") document.body.append(element);
  return {
    focus: () => calls.push("editor.focus"),
    trigger: (_source, handlerId) => calls.push(`editor.trigger ${handlerId}`),
    getDomNode: () => (where === "disposed" ? null : element),
  };
}
