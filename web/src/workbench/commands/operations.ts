// What the window's keys and the menu commands act on: the workbench's latest state and its operations.
// The workbench hands in one object of this shape; the keys and commands never keep state of their own.
import type { LocalEntry } from "../../base/nativeRecords";
import type { EditorLanguage, FileRef, GroupOrientation, OpenFile } from "../../editor/groups";
import type { Project } from "../../services/offlineStore";

/** What the edit commands need of a code editor; the editor component's instance has this shape. */
export interface CommandEditor {
  focus(): void;
  trigger(source: string | null | undefined, handlerId: string, payload: unknown): void;
  /** The editor's element; null once the editor has been disposed. */
  getDomNode(): HTMLElement | null;
}

export type Toggle = boolean | ((current: boolean) => boolean);

export interface WorkbenchOperations {
  // The state the rules read.
  readonly workspaceMode: "local" | "remote";
  readonly localFolder: string | null;
  readonly localEntries: readonly LocalEntry[];
  readonly projects: readonly Project[];
  /** The workbench's active file (the focused group's shown file). */
  readonly activeFile: OpenFile | null;
  /** The focused group's active reference: null while it shows a preview, a notice or nothing. */
  readonly focusedActiveRef: FileRef | null;
  /** A document preview or an editor notice is shown. */
  readonly auxiliaryShown: boolean;
  readonly bottomTab: string;
  readonly bottomCollapsed: boolean;
  /** The editor the focused group last reported, else the primary group's; null without one. */
  readonly editor: CommandEditor | null;

  // The operations.
  setBottomCollapsed(value: Toggle): void;
  setBottomTab(tab: "terminal"): void;
  setSidePanelVisible(value: Toggle): void;
  setOpenDialog(dialog: "docs" | "shortcuts" | "about"): void;
  /** `terminalFocusToken` + 1. */
  focusTerminal(): void;
  /** `terminalRestartToken` + 1 (a new shell in the local folder). */
  restartTerminal(): void;
  /** `terminalKillToken` + 1. */
  killTerminal(): void;
  /** `terminalClearToken` + 1. */
  clearTerminal(): void;
  /** Splits the editors with no reference (the focused group's active file goes into the new group). */
  splitEditor(orientation: GroupOrientation): void;
  joinEditors(): void;
  runActiveFile(): void;
  /** Cancels the file's pending save timer and saves it now. */
  saveOpenFile(file: OpenFile): Promise<unknown>;
  closeFocusedTab(ref: FileRef): void;
  closeAuxiliaryTab(): void;
  /** Asks for a folder and opens it: its listing once it is open, null when none was opened. */
  openFolder(): Promise<readonly LocalEntry[] | null>;
  /** The other theme, applied and kept as the workbench's theme (as the title bar's theme button). */
  toggleTheme(): void;
  /** Opens the web view's print dialog (the page prints only the active file's print copy). */
  print(): void;
  onCreateLocalFile(parent: string | null, language: EditorLanguage, name: string): unknown;
  onCreateProjectNode(
    project: Project,
    parentId: string | null,
    type: "file",
    language: EditorLanguage,
    name: string,
  ): unknown;
  /** A native message dialog. */
  showMessage(text: string): unknown;
}
