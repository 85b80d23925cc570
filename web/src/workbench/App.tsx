// The workbench: owns the interface's state (through useWorkbench) and lays out the window: the print
// copy, the title bar, the grid of activity bar, side panel and editor area, the help dialogs, the
// account popover and the status bar.
import { lazy, Suspense, useCallback, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { flushSync } from "react-dom";
import type { ToolchainInfo } from "../base/nativeRecords";
import { baseName } from "../base/paths";
import { runtimeLabel } from "../base/runText";
import { TaskPanel } from "../assignments/TaskPanel";
import { fileKey, type GroupId } from "../editor/groups";
import { SidePanel } from "../explorers/SidePanel";
import { message } from "../host/dialog";
import { AccountPopover } from "../screens/AccountPopover";
import { applyTheme } from "../services/theme";
import { BottomPanel } from "../terminal/BottomPanel";
import { ClipboardCheckIcon, CloudIcon, DocumentIcon, GearIcon } from "../ui/icons";
import { StatusBar, type StatusBarProps } from "./chrome/StatusBar";
import { TitleBar } from "./chrome/TitleBar";
import { remoteWorkspaceName } from "./chrome/WorkspaceSwitcher";
import { runMenuCommand } from "./commands/actions";
import type { WorkbenchOperations } from "./commands/operations";
import { useShortcutKeys } from "./commands/useShortcutKeys";
import { EditorGroups, type EditorGroupActions } from "./EditorGroups";
import { taskForPanel, terminalPlacement } from "./flows/placement";
import { sidePanelStartWidth, workbenchColumns } from "./layout/layoutRules";
import { SideResizeHandle } from "./layout/Splitter";
import type { CursorStore } from "./state/useEditorView";
import { useWorkbench } from "./useWorkbench";

// The settings screen and the help, shortcut and about dialogs are opened now and then: each is loaded
// when first opened, so the start pays only for what it shows.
const SettingsScreen = lazy(() =>
  import("../screens/SettingsScreen").then((screen) => ({ default: screen.SettingsScreen })),
);
const AboutDialog = lazy(() => import("../screens/AboutDialog").then((screen) => ({ default: screen.AboutDialog })));
const HelpDialog = lazy(() => import("../screens/HelpDialog").then((screen) => ({ default: screen.HelpDialog })));
const ShortcutsDialog = lazy(() =>
  import("../screens/ShortcutsDialog").then((screen) => ({ default: screen.ShortcutsDialog })),
);

export interface AppProps {
  toolchain: ToolchainInfo | null;
  onToolchainChange: (toolchain: ToolchainInfo) => void;
}

type HelpDialogName = "docs" | "shortcuts" | "about";

export function App({ toolchain, onToolchainChange }: AppProps) {
  const wb = useWorkbench(toolchain);
  const { data, panels, files, projects, runs, local, view, problems, sync, check } = wb;
  const [searchText, setSearchText] = useState("");
  const [sidePanelWidth, setSidePanelWidth] = useState(sidePanelStartWidth);
  const [openDialog, setOpenDialog] = useState<HelpDialogName | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { setWorkspaceMenuOpen } = panels;

  const activeFile = files.activeFile;
  const account = data.account;
  const isLocal = data.workspaceMode === "local";
  const localLabel = data.localFolder !== null ? baseName(data.localFolder) : "Folder on this computer";
  const workspaceName = isLocal
    ? data.localFolder !== null
      ? baseName(data.localFolder)
      : "Local workspace"
    : remoteWorkspaceName(account);
  const isTeacher = account?.role === "teacher";

  const saved = useMemo(
    () => Object.fromEntries(Object.entries(files.saveStatus).map(([key, status]) => [key, status.saved])),
    [files.saveStatus],
  );
  const activeStatus = activeFile ? files.saveStatus[fileKey(activeFile.ref)] : undefined;
  const activeSaved = activeStatus?.saved !== false;
  const terminals = terminalPlacement({
    shown: files.activeRef,
    mode: data.workspaceMode,
    remoteSection: data.remoteSection,
    sidePanelVisible: panels.sidePanelVisible,
    localFolder: data.localFolder,
  });
  const task = panels.taskPanelVisible ? taskForPanel(activeFile, data.assignments) : null;

  const toggleTheme = useCallback(() => applyTheme(view.theme === "dark" ? "light" : "dark"), [view.theme]);
  const groupActions: EditorGroupActions = {
    focusGroup: files.focusGroup,
    showFile: files.showFile,
    closeTab: files.closeTab,
    closeAuxiliaryTab: files.closeAuxiliaryTab,
    splitEditor: files.splitEditor,
    resolveDiskConflict: files.resolveDiskConflict,
    changeFile: files.changeFile,
    showNotice: files.showNotice,
    setEditorGroups: files.setEditorGroups,
    runFile: runs.runFile,
    workTogether: runs.workTogether,
    setCursor: view.setCursor,
    editorReady: view.editorReady,
    clearAuxiliary: files.clearAuxiliary,
  };
  const closeWorkspaceMenu = useCallback(() => setWorkspaceMenuOpen(false), [setWorkspaceMenuOpen]);
  const askToSignIn = () => {
    setWorkspaceMenuOpen(false);
    sync.openAccountPopover(true);
  };

  const ops: WorkbenchOperations = {
    workspaceMode: data.workspaceMode,
    localFolder: data.localFolder,
    localEntries: data.localEntries,
    projects: data.projects,
    activeFile,
    focusedActiveRef: files.activeRef,
    auxiliaryShown: files.filePreview !== null || files.editorNotice !== null,
    bottomTab: panels.bottomTab,
    bottomCollapsed: panels.bottomCollapsed,
    get editor() {
      const editors = view.editorsRef.current;
      return editors[data.getState().editorGroups.focused] ?? editors.primary;
    },
    setBottomCollapsed: panels.setBottomCollapsed,
    setBottomTab: panels.setBottomTab,
    setSidePanelVisible: panels.setSidePanelVisible,
    setOpenDialog,
    focusTerminal: panels.focusTerminal,
    restartTerminal: panels.restartTerminal,
    killTerminal: panels.killTerminal,
    clearTerminal: panels.clearTerminal,
    splitEditor: (orientation) => files.splitEditor(orientation),
    joinEditors: files.joinEditors,
    runActiveFile: runs.runActiveFile,
    saveOpenFile: files.saveOpenFile,
    closeFocusedTab: files.closeFocusedTab,
    closeAuxiliaryTab: files.closeAuxiliaryTab,
    openFolder: local.openFolder,
    toggleTheme,
    print: () => {
      // The print copy takes the text as the editor holds it now.
      if (activeFile) flushSync(() => files.withEditorText(activeFile));
      window.print();
    },
    onCreateLocalFile: local.onCreateLocalFile,
    onCreateProjectNode: projects.onCreateProjectNode,
    showMessage: (text) => message(text),
  };
  useShortcutKeys(ops);

  const explorerActive = isLocal && panels.sidePanelVisible;
  const remoteActive = (section: "workspaces" | "assignments") =>
    !isLocal && data.remoteSection === section && panels.sidePanelVisible;

  return (
    <div className="window">
      {activeFile ? <pre className="print-document">{activeFile.content}</pre> : null}
      <TitleBar
        workspaceName={workspaceName}
        workspaceMode={data.workspaceMode}
        account={account}
        localLabel={localLabel}
        accountName={account ? account.name || account.email : null}
        search={searchText}
        theme={view.theme}
        workspaceMenuOpen={panels.workspaceMenuOpen}
        hasLocalWorkspace={isLocal && data.localFolder !== null}
        onSearchChange={(text) => {
          setSearchText(text);
          if (text !== "") panels.setSidePanelVisible(true);
        }}
        onToggleTheme={() => runMenuCommand("view.toggleTheme", ops)}
        onOpenWorkspace={() => {
          sync.closeAccountPopover();
          setWorkspaceMenuOpen((open) => !open);
        }}
        onCloseWorkspace={closeWorkspaceMenu}
        onSelectWorkspace={(mode) => void local.switchWorkspaceMode(mode, "all")}
        onNeedSignIn={askToSignIn}
        onOpenAccount={() => {
          setWorkspaceMenuOpen(false);
          sync.toggleAccountPopover();
        }}
        onMenuCommand={(id) => runMenuCommand(id, ops)}
      />
      <div
        className="workbench"
        style={{ gridTemplateColumns: workbenchColumns(panels.sidePanelVisible, sidePanelWidth) }}
      >
        <nav className="activity-bar">
          <ActivityItem
            label="Explorer"
            icon={<DocumentIcon size={19} />}
            active={explorerActive}
            onClick={() => {
              panels.setBottomTab("terminal");
              panels.setBottomCollapsed(false);
              panels.focusTerminal();
              if (isLocal) panels.setSidePanelVisible((visible) => !visible);
              else void local.switchWorkspaceMode("local");
            }}
          />
          {account ? (
            <ActivityItem
              label="Workspaces"
              icon={<CloudIcon size={19} />}
              active={remoteActive("workspaces")}
              onClick={() => void local.switchWorkspaceMode("remote", "workspaces")}
            />
          ) : null}
          <ActivityItem
            label="Assignments"
            icon={<ClipboardCheckIcon size={19} />}
            active={remoteActive("assignments")}
            onClick={() => {
              if (account) void local.switchWorkspaceMode("remote", "assignments");
              else askToSignIn();
            }}
          />
          <div className="spacer" />
          <ActivityItem
            label="Settings"
            icon={<GearIcon size={19} />}
            active={settingsOpen}
            onClick={() => setSettingsOpen((open) => !open)}
          />
        </nav>
        {panels.sidePanelVisible ? (
          <aside className="side-panel">
            <SidePanel
              mode={data.workspaceMode}
              remoteSection={data.remoteSection}
              projects={data.projects}
              projectsLoading={data.projectsLoading}
              projectsError={data.projectsError}
              localFolder={data.localFolder}
              localEntries={data.localEntries}
              localKnown={data.localKnown}
              localError={data.localError}
              assignments={data.assignments}
              active={files.activeRef}
              isSignedIn={account !== null}
              isTeacher={isTeacher}
              filter={searchText}
              onOpen={(ref) => void files.openFile(ref)}
              onCreateProject={projects.onCreateProject}
              onCreateProjectNode={projects.onCreateProjectNode}
              onDuplicateProjectNode={projects.onDuplicateProjectNode}
              onRefreshProjects={() => void projects.loadProjects()}
              onImportProjectEntries={projects.onImportProjectEntries}
              onRenameProjectNode={projects.onRenameProjectNode}
              onMoveProjectNode={projects.onMoveProjectNode}
              onDeleteProjectNode={projects.onDeleteProjectNode}
              onOpenFolder={() => void local.openFolder()}
              onCloseFolder={() => void local.closeFolder()}
              onRefreshLocal={() => void local.applyLocalFolder(data.getState().localFolder)}
              onCreateLocalFile={local.onCreateLocalFile}
              onCreateLocalFolder={local.onCreateLocalFolder}
              onRenameLocal={local.onRenameLocal}
              onDeleteLocal={local.onDeleteLocal}
              onCopyLocal={local.onCopyLocal}
              onRevealLocal={local.onRevealLocal}
              onImportLocal={local.onImportLocal}
            />
            <SideResizeHandle width={sidePanelWidth} onWidthChange={setSidePanelWidth} />
          </aside>
        ) : (
          <div />
        )}
        <main
          className={`editor-area${settingsOpen ? " is-settings" : ""}`}
          style={task ? undefined : { gridTemplateColumns: "minmax(0, 1fr)" }}
        >
          {settingsOpen ? (
            <div className="card settings-card">
              <Suspense fallback={null}>
                <SettingsScreen
                  toolchain={toolchain}
                  onToolchainChange={onToolchainChange}
                  theme={view.theme}
                  isTeacher={isTeacher}
                  onClose={() => setSettingsOpen(false)}
                />
              </Suspense>
            </div>
          ) : null}
          <EditorGroups
            groups={files.editorGroups}
            openFiles={files.openFiles}
            activeRef={files.activeRef}
            auxiliaryGroup={files.auxiliaryGroup}
            openingGroup={files.openingGroup}
            filePreview={files.filePreview}
            editorNotice={files.editorNotice}
            diskConflicts={files.diskConflicts}
            saved={saved}
            toolchain={toolchain}
            workspaceMode={data.workspaceMode}
            problems={problems}
            revealAt={view.revealAt}
            programRunning={runs.programRunning}
            pairing={runs.pairing}
            actions={groupActions}
          />
          {task ? (
            <TaskPanel task={task} tests={check.tests} onClose={() => panels.setTaskPanelVisible(false)} />
          ) : null}
          <BottomPanel
            problems={problems}
            focusProblems={panels.focusProblemsToken}
            tab={panels.bottomTab}
            isCollapsed={panels.bottomCollapsed}
            localFolder={terminals.localFolder}
            showWebTerminal={terminals.showWebTerminal}
            theme={view.theme}
            programStart={runs.startProgram}
            programBanner={runs.programLaunch?.banner ?? null}
            programRunToken={runs.programLaunch?.token ?? 0}
            onProgramRunningChange={runs.setProgramRunning}
            terminalCommand={runs.terminalCommand}
            terminalRestartToken={panels.terminalRestartToken}
            terminalClearToken={panels.terminalClearToken}
            terminalFocusToken={panels.terminalFocusToken}
            terminalKillToken={panels.terminalKillToken}
            onTerminalRestart={panels.restartTerminal}
            onJumpTo={view.jumpTo}
            onTabChange={panels.setBottomTab}
            onCollapsedChange={panels.setBottomCollapsed}
          />
        </main>
      </div>
      <Suspense fallback={null}>
        {openDialog === "about" ? <AboutDialog toolchain={toolchain} onClose={() => setOpenDialog(null)} /> : null}
        {openDialog === "shortcuts" ? <ShortcutsDialog onClose={() => setOpenDialog(null)} /> : null}
        {openDialog === "docs" ? <HelpDialog onClose={() => setOpenDialog(null)} /> : null}
      </Suspense>
      {sync.accountPopoverOpen ? (
        <AccountPopover
          account={sync.popoverAccount}
          online={data.online}
          isSyncing={sync.syncing}
          onClose={sync.closeAccountPopover}
          onSignedIn={sync.onSignedIn}
          onSignedOut={() => void sync.signOut()}
          onSync={sync.syncNow}
        />
      ) : null}
      <CursorStatusBar
        cursorStore={view.cursor}
        cursorGroup={activeFile === null ? null : data.editorGroups.focused}
        fileName={activeFile?.name ?? null}
        language={activeFile?.language ?? null}
        indent={wb.editorSettings}
        problemCount={problems.length}
        runtime={runtimeLabel(toolchain, activeFile?.language ?? "python")}
        online={data.online}
        saved={activeSaved}
        saveFailure={activeStatus?.failure ?? null}
        sync={sync.statusSync}
        queuedItems={sync.queuedItems}
        onCancelQueuedItem={(item) => void sync.cancelQueuedItem(item)}
        onSync={() => void sync.syncNow().catch(() => undefined)}
        onShowProblems={panels.showProblems}
      />
    </div>
  );
}

function ActivityItem(props: { label: string; icon: ReactNode; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className={`activity-item${props.active ? " is-active" : ""}`}
      title={props.label}
      aria-label={props.label}
      onClick={props.onClick}
    >
      {props.icon}
    </button>
  );
}

/** The status bar, following the focused group's cursor on its own: a move re-renders it alone. */
function CursorStatusBar({
  cursorStore,
  cursorGroup,
  ...props
}: Omit<StatusBarProps, "cursor"> & { cursorStore: CursorStore; cursorGroup: GroupId | null }) {
  const cursors = useSyncExternalStore(cursorStore.subscribe, cursorStore.get);
  return <StatusBar {...props} cursor={cursorGroup === null ? null : cursors[cursorGroup]} />;
}
