// The workbench's data of the workspaces and of its panels, each with a reference to its latest value.
import { useState } from "react";
import type { LocalEntry } from "../../base/nativeRecords";
import { now } from "../../services/clock";
import type { Account, CachedAssignment, Project, WorkspaceMode } from "../../services/offlineStore";
import type { BottomTab } from "../../terminal/BottomPanel";
import { useRefState } from "./useRefState";

export type RemoteSection = "all" | "workspaces" | "assignments";

export function useWorkspaceData() {
  const [account, accountRef, setAccount] = useRefState<Account | null>(null);
  const [assignments, assignmentsRef, setAssignments] = useRefState<CachedAssignment[]>([]);
  const [projects, projectsRef, setProjects] = useRefState<Project[]>([]);
  const [projectsLoading, setProjectsLoading] = useState(false);
  const [projectsError, setProjectsError] = useState<string | null>(null);
  const [localFolder, localFolderRef, setLocalFolder] = useRefState<string | null>(null);
  const [localEntries, localEntriesRef, setLocalEntries] = useRefState<LocalEntry[]>([]);
  const [localError, setLocalError] = useState<string | null>(null);
  const [workspaceMode, workspaceModeRef, setWorkspaceMode] = useRefState<WorkspaceMode>("local");
  const [remoteSection, setRemoteSection] = useState<RemoteSection>("all");
  const [online, onlineRef, setOnline] = useRefState<boolean>(() => navigator.onLine);
  return {
    account,
    accountRef,
    setAccount,
    assignments,
    assignmentsRef,
    setAssignments,
    projects,
    projectsRef,
    setProjects,
    projectsLoading,
    setProjectsLoading,
    projectsError,
    setProjectsError,
    localFolder,
    localFolderRef,
    setLocalFolder,
    localEntries,
    localEntriesRef,
    setLocalEntries,
    localError,
    setLocalError,
    workspaceMode,
    workspaceModeRef,
    setWorkspaceMode,
    remoteSection,
    setRemoteSection,
    online,
    onlineRef,
    setOnline,
  };
}

export type WorkspaceData = ReturnType<typeof useWorkspaceData>;

const raise = (token: number) => token + 1;

export function usePanels() {
  const [bottomTab, setBottomTab] = useState<BottomTab>("problems");
  const [bottomCollapsed, setBottomCollapsed] = useState(false);
  const [terminalFocusToken, setTerminalFocusToken] = useState(0);
  const [terminalRestartToken, setTerminalRestartToken] = useState(0);
  const [terminalClearToken, setTerminalClearToken] = useState(0);
  const [terminalKillToken, setTerminalKillToken] = useState(0);
  const [focusProblemsToken, setFocusProblemsToken] = useState(0);
  const [taskPanelVisible, setTaskPanelVisible] = useState(true);
  const [sidePanelVisible, setSidePanelVisible] = useState(true);
  const [workspaceMenuOpen, setWorkspaceMenuOpen] = useState(false);
  const focusTerminal = () => setTerminalFocusToken(raise);
  /** A new shell in the local folder, which then takes the focus. */
  const restartTerminal = () => {
    setTerminalRestartToken(raise);
    focusTerminal();
  };
  const clearTerminal = () => setTerminalClearToken(raise);
  const killTerminal = () => setTerminalKillToken(raise);
  /** Shows the Problems tab, expanded. */
  const showProblems = () => setFocusProblemsToken(now());
  return {
    bottomTab,
    setBottomTab,
    bottomCollapsed,
    setBottomCollapsed,
    terminalFocusToken,
    focusTerminal,
    terminalRestartToken,
    restartTerminal,
    terminalClearToken,
    clearTerminal,
    terminalKillToken,
    killTerminal,
    focusProblemsToken,
    showProblems,
    taskPanelVisible,
    setTaskPanelVisible,
    sidePanelVisible,
    setSidePanelVisible,
    workspaceMenuOpen,
    setWorkspaceMenuOpen,
  };
}

export type Panels = ReturnType<typeof usePanels>;
