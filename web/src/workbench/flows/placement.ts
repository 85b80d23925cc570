// Which panels the editor area shows for what is open: the bottom panel's terminal folder and Web
// Terminal, and the task of an open assignment for the task panel.
import type { PanelTask } from "../../assignments/TaskPanel";
import { assignmentState } from "../../assignments/state";
import type { OpenFile, FileRef } from "../../editor/groups";
import type { CachedAssignment, WorkspaceMode } from "../../services/offlineStore";
import type { RemoteSection } from "../state/workbenchStore";

export interface TerminalPlacementInput {
  /** The focused group's shown file. */
  shown: FileRef | null;
  mode: WorkspaceMode;
  remoteSection: RemoteSection;
  sidePanelVisible: boolean;
  localFolder: string | null;
}

export interface TerminalPlacement {
  /** The folder of the local terminal; null offers no Terminal tab and ends its shell. */
  localFolder: string | null;
  showWebTerminal: boolean;
}

/** The bottom panel's terminals, by the first situation that applies. */
export function terminalPlacement(input: TerminalPlacementInput): TerminalPlacement {
  const { shown, mode, remoteSection, sidePanelVisible, localFolder } = input;
  // A file of another folder is shown only when its text could not be saved as its folder closed: the
  // shell stays in the folder that is open.
  if (shown?.kind === "local") return { localFolder: localFolder ?? shown.root, showWebTerminal: false };
  if (shown) return { localFolder: null, showWebTerminal: true };
  if (mode === "local" && sidePanelVisible) return { localFolder, showWebTerminal: false };
  if (mode === "remote" && remoteSection === "workspaces" && sidePanelVisible) {
    return { localFolder: null, showWebTerminal: true };
  }
  return mode === "local" ? { localFolder, showWebTerminal: false } : { localFolder: null, showWebTerminal: true };
}

/** The task panel's task: the active assignment file's task with its cached assignment's state, or null. */
export function taskForPanel(active: OpenFile | null, assignments: readonly CachedAssignment[]): PanelTask | null {
  if (!active?.task || active.ref.kind !== "assignment") return null;
  const id = active.ref.id;
  const cached = assignments.find((assignment) => assignment.id === id);
  return cached ? { ...active.task, state: assignmentState(cached) } : null;
}
