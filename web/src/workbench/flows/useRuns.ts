// Runs: a local file is typed into the local terminal; any other file runs from its editor text as an
// interactive program in the Web Terminal. Also sharing a file to work on it together.
import { useCallback, useRef, useState } from "react";
import type { ToolchainInfo } from "../../base/nativeRecords";
import { activeFileRef, sameFileRef, type OpenFile } from "../../editor/groups";
import { openWebUrl } from "../../host/handoff";
import { startInteractiveRun } from "../../host/runs";
import { projectPageUrl, promoteLocalFile, userErrorText } from "../../services/apiClient";
import type { TerminalCommand } from "../../terminal/TerminalView";
import { clockTokens, nextCounter } from "../state/tokens";
import type { Panels } from "../state/usePanels";
import type { WorkbenchData } from "../state/workbenchStore";
import { localCommandFor, programLaunchFor, runWorkspaceFor, type ProgramLaunch } from "./runs";
import type { EditorFiles } from "./useEditorFiles";

export function useRuns(
  data: WorkbenchData,
  files: EditorFiles,
  panels: Panels,
  toolchain: ToolchainInfo | null,
  loadProjects: () => Promise<void>,
) {
  const [terminalCommand, setTerminalCommand] = useState<TerminalCommand | null>(null);
  const [programLaunch, setProgramLaunch] = useState<ProgramLaunch | null>(null);
  const [programRunning, setProgramRunning] = useState(false);
  const [pairing, setPairing] = useState(false);
  const launchRef = useRef<ProgramLaunch | null>(null);
  const commandTokenRef = useRef(0);
  const pairingRef = useRef(false);
  const tokensRef = useRef<(() => number) | null>(null);
  tokensRef.current ??= clockTokens();
  const nextLaunchToken = tokensRef.current;
  const { getState } = data;

  /** The online workspace a file runs among, with the open editors' texts of its files. */
  const workspaceOf = useCallback(
    (file: OpenFile) => {
      const ref = file.ref;
      if (ref.kind !== "project") return null;
      const open = getState().openFiles.filter((f) => f.ref.kind === "project" && f.ref.projectId === ref.projectId);
      const editorText = (nodeId: string) => {
        const opened = open.find((f) => f.ref.kind === "project" && f.ref.nodeId === nodeId);
        return opened ? files.withEditorText(opened).content : null;
      };
      return runWorkspaceFor(
        getState().projects.find((project) => project.id === ref.projectId),
        ref.nodeId,
        editorText,
      );
    },
    [files, getState],
  );

  const runFile = useCallback(
    async (file: OpenFile) => {
      if (!files.isSaved(file.ref)) {
        try {
          await files.flushFile(file.ref);
        } catch {
          return;
        }
      }
      const current = files.withEditorText(getState().openFiles.find((f) => sameFileRef(f.ref, file.ref)) ?? file);
      const command = localCommandFor(toolchain, current);
      panels.setBottomCollapsed(false);
      if (command !== null) {
        commandTokenRef.current = nextCounter(commandTokenRef.current);
        setTerminalCommand({ ...command, token: commandTokenRef.current });
        panels.setBottomTab("terminal");
        panels.focusTerminal();
        return;
      }
      const launch = programLaunchFor(toolchain, current, nextLaunchToken(), workspaceOf(current));
      launchRef.current = launch;
      setProgramLaunch(launch);
      panels.setBottomTab("console");
    },
    [files, getState, nextLaunchToken, panels, toolchain, workspaceOf],
  );

  const runActiveFile = useCallback(() => {
    const ref = activeFileRef(getState().editorGroups);
    const file = getState().openFiles.find((f) => sameFileRef(f.ref, ref));
    if (file) void runFile(file);
  }, [getState, runFile]);

  const startProgram = useCallback((sessionId: string, cols: number, rows: number, history?: number): Promise<void> => {
    const launch = launchRef.current;
    if (!launch) return Promise.resolve();
    const { language, entryFileName, source, workspaceRoot, relativePath, workspace } = launch;
    return startInteractiveRun(
      sessionId,
      { language, entryFileName, source, workspaceRoot, relativePath, cols, rows, history },
      workspace,
    );
  }, []);

  /** Ends a pending launch of the Web Terminal (a switch to local mode). */
  const endProgram = useCallback(() => {
    launchRef.current = null;
    setProgramLaunch(null);
    setProgramRunning(false);
  }, []);

  const workTogether = useCallback(
    async (file: OpenFile) => {
      if (pairingRef.current) return;
      if (!getState().account) {
        data.setLocalError("Sign in to work on a file with somebody else.");
        return;
      }
      pairingRef.current = true;
      setPairing(true);
      data.setLocalError(null);
      try {
        if (file.ref.kind === "project") {
          await openWebUrl(projectPageUrl(file.ref.projectId));
        } else if (file.ref.kind === "local") {
          const { projectId } = await promoteLocalFile({
            name: file.name,
            content: files.withEditorText(file).content,
            language: file.language,
          });
          await openWebUrl(projectPageUrl(projectId));
          void loadProjects();
        }
      } catch (error) {
        data.setLocalError(userErrorText(error, "Could not share this file."));
      } finally {
        pairingRef.current = false;
        setPairing(false);
      }
    },
    [data, files, getState, loadProjects],
  );

  return {
    terminalCommand,
    programLaunch,
    programRunning,
    setProgramRunning,
    pairing,
    runFile,
    runActiveFile,
    startProgram,
    endProgram,
    workTogether,
  };
}

export type Runs = ReturnType<typeof useRuns>;
