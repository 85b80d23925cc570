// The workbench's state and operations, put together from its flows; App only lays them out.
import { useCallback, useEffect, useState } from "react";
import type { ToolchainInfo } from "../base/nativeRecords";
import { preloadCodeEditor } from "../editor/EditorGroupView";
import { fileKey } from "../editor/groups";
import { useLiveSyntaxCheck } from "../editor/liveSyntaxCheck";
import { getSettings, subscribeSettings, type EditorSettings } from "../services/settings";
import {
  listCachedAssignments,
  listCachedProjects,
  loadAccount,
  loadLocalFolder,
  loadWorkspaceMode,
} from "../services/offlineStore";
import { syntaxCheckDelayMs } from "./state/constants";
import { useEditorView } from "./state/useEditorView";
import { usePanels } from "./state/usePanels";
import { useWorkbenchStore } from "./state/workbenchStore";
import { useEditorFiles } from "./flows/useEditorFiles";
import { keepKeysOffTerminals } from "./flows/keysAfterShow";
import { holdClicksBehindKeys } from "./flows/clicksBehindKeys";
import { whenPaintedAndIdle } from "./flows/editorAhead";
import { useLocalFolder } from "./flows/useLocalFolder";
import { useProjects } from "./flows/useProjects";
import { useRuns } from "./flows/useRuns";
import { useAssignmentCheck } from "./flows/useAssignmentCheck";
import { useSync } from "./flows/useSync";

export function useWorkbench(toolchain: ToolchainInfo | null) {
  const data = useWorkbenchStore();
  const panels = usePanels();
  const files = useEditorFiles(data, panels);
  const projects = useProjects(data, files);
  const runs = useRuns(data, files, panels, toolchain, projects.loadProjects);
  const local = useLocalFolder(data, files, panels, { endProgram: runs.endProgram });
  const [editorSettings, setEditorSettings] = useState<EditorSettings>(() => getSettings().editor);
  const view = useEditorView();
  const { setAccount, setAssignments, setProjects, setProjectsError, setWorkspaceMode, setOnline, account } = data;

  // Runs after the terminals' own effects of the same render, so it sees where they put the keys.
  const { lastShown } = files;
  const { getState } = data;
  const { editorsRef } = view;
  useEffect(() => {
    if (lastShown) keepKeysOffTerminals(lastShown.keysBefore, editorsRef.current[getState().editorGroups.focused]);
  }, [lastShown, editorsRef, getState]);
  // A click that overtook keys typed before it waits for them, so that they land where they were typed.
  useEffect(() => holdClicksBehindKeys(), []);
  // The editor's code comes ahead of the first file once there is a file to open (a folder's, an
  // assignment, a workspace's), after the first screen is up: a start with nothing to open does not hold
  // the editor's tens of megabytes for nothing.
  const somethingToOpen = data.localEntries.length > 0 || data.assignments.length > 0 || data.projects.length > 0;
  useEffect(() => {
    if (somethingToOpen) return whenPaintedAndIdle(() => void preloadCodeEditor().catch(() => undefined));
  }, [somethingToOpen]);
  const { applyLocalFolder } = local;

  const loadAccountAndAssignments = useCallback(async () => {
    try {
      const [stored, cached] = await Promise.all([loadAccount(), listCachedAssignments()]);
      setAccount(stored);
      setAssignments(cached);
    } catch {
      // A failing cache read leaves the state as it was.
    }
  }, [setAccount, setAssignments]);

  // Start-up: settings, the cached account and assignments, the stored folder and mode, online events.
  useEffect(() => subscribeSettings((settings) => setEditorSettings(settings.editor)), []);
  useEffect(() => {
    let cancelled = false;
    void loadAccountAndAssignments();
    void Promise.all([loadLocalFolder(), loadWorkspaceMode()]).then(
      ([folder, mode]) => {
        if (cancelled) return;
        setWorkspaceMode(mode);
        void applyLocalFolder(folder);
      },
      // A stored folder that cannot be read is none.
      () => {
        if (!cancelled) void applyLocalFolder(null);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [applyLocalFolder, loadAccountAndAssignments, setWorkspaceMode]);
  useEffect(() => {
    const update = () => setOnline(navigator.onLine);
    window.addEventListener("online", update);
    window.addEventListener("offline", update);
    return () => {
      window.removeEventListener("online", update);
      window.removeEventListener("offline", update);
    };
  }, [setOnline]);

  // The account decides which workspaces are listed: the cache's copy while signed in, none otherwise.
  useEffect(() => {
    let cancelled = false;
    if (!account) {
      setProjects([]);
      setProjectsError(null);
      return;
    }
    listCachedProjects().then(
      (list) => !cancelled && setProjects(list),
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, [account, setProjects, setProjectsError]);

  // The live syntax check follows the active file, in a worker, a pause after its last change: the
  // workbench's copy of the text is brought up to the editor's then, and checked at once.
  const { activeFile, subscribeTextChanges, withEditorText } = files;
  const liveDiagnostics = editorSettings.liveDiagnostics;
  useEffect(() => {
    if (!activeFile || !liveDiagnostics) return;
    const key = fileKey(activeFile.ref);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = subscribeTextChanges((changed) => {
      if (changed !== key) return;
      clearTimeout(timer);
      timer = setTimeout(() => withEditorText(activeFile), syntaxCheckDelayMs);
    });
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [activeFile, liveDiagnostics, subscribeTextChanges, withEditorText]);
  const problems = useLiveSyntaxCheck(
    activeFile?.content ?? null,
    activeFile?.language ?? "python",
    liveDiagnostics,
    0,
  );

  const sync = useSync({
    account: data.account,
    getState,
    setAccount,
    setAssignments,
    setProjects,
    setProjectsError,
    loadAccountAndAssignments,
    forgetFiles: files.forgetFiles,
    switchWorkspaceMode: local.switchWorkspaceMode,
  });
  const check = useAssignmentCheck({
    activeFile,
    assignments: data.assignments,
    saveOpenFile: files.saveOpenFile,
    isSyncing: sync.isSyncing,
    syncing: sync.syncing,
    syncAll: sync.syncAll,
    refreshQueue: sync.refreshQueue,
    queuedCount: sync.queuedCount,
    queuedItems: sync.queuedItems,
    handInsSettled: sync.handInsSettled,
    loadAccountAndAssignments,
  });

  return {
    data,
    panels,
    files,
    projects,
    runs,
    local,
    view,
    editorSettings,
    problems,
    sync,
    check,
    loadAccountAndAssignments,
  };
}

export type Workbench = ReturnType<typeof useWorkbench>;
