// The workbench: owns the interface's state (through useWorkbench) and lays out the side panel, the
// editor groups, the task panel, the bottom panel and the status line.
import { useMemo } from "react";
import type { ToolchainInfo } from "../base/nativeRecords";
import { TaskPanel } from "../assignments/TaskPanel";
import { fileKey } from "../editor/groups";
import { SidePanel } from "../explorers/SidePanel";
import { BottomPanel } from "../terminal/BottomPanel";
import { EditorGroups } from "./EditorGroups";
import { taskForPanel, terminalPlacement } from "./flows/placement";
import { ModeSwitch, StatusLine } from "./standins/StatusLine";
import { useWorkbench } from "./useWorkbench";

export interface AppProps {
  toolchain: ToolchainInfo | null;
  onToolchainChange: (toolchain: ToolchainInfo) => void;
}

export function App({ toolchain }: AppProps) {
  const wb = useWorkbench(toolchain);
  const { data, panels, files, projects, runs, local, view, problems } = wb;
  const activeStatus = files.activeFile ? files.saveStatus[fileKey(files.activeFile.ref)] : undefined;
  const saveState = !files.activeFile
    ? null
    : activeStatus?.failure
      ? "Not saved"
      : activeStatus?.saved === false
        ? "Unsaved changes"
        : "Saved";

  const saved = useMemo(
    () => Object.fromEntries(Object.entries(files.saveStatus).map(([key, status]) => [key, status.saved])),
    [files.saveStatus],
  );
  const terminals = terminalPlacement({
    shown: files.activeRef,
    mode: data.workspaceMode,
    remoteSection: data.remoteSection,
    sidePanelVisible: panels.sidePanelVisible,
    localFolder: data.localFolder,
  });
  const task = panels.taskPanelVisible ? taskForPanel(files.activeFile, data.assignments) : null;

  return (
    <div className="workbench">
      <ModeSwitch mode={data.workspaceMode} onSwitch={(mode) => void local.switchWorkspaceMode(mode)} />
      <div className="workbench-body">
        {panels.sidePanelVisible ? (
          <div className="workbench-side">
            <SidePanel
              mode={data.workspaceMode}
              remoteSection={data.remoteSection}
              projects={data.projects}
              projectsLoading={data.projectsLoading}
              projectsError={data.projectsError}
              localFolder={data.localFolder}
              localEntries={data.localEntries}
              localError={data.localError}
              assignments={data.assignments}
              active={files.activeRef}
              isSignedIn={data.account !== null}
              isTeacher={data.account?.role === "teacher"}
              filter=""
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
              onRefreshLocal={() => void local.applyLocalFolder(data.localFolderRef.current)}
              onCreateLocalFile={local.onCreateLocalFile}
              onCreateLocalFolder={local.onCreateLocalFolder}
              onRenameLocal={local.onRenameLocal}
              onDeleteLocal={local.onDeleteLocal}
              onCopyLocal={local.onCopyLocal}
              onRevealLocal={local.onRevealLocal}
              onImportLocal={local.onImportLocal}
            />
          </div>
        ) : null}
        <main className="editor-area" style={task ? undefined : { gridTemplateColumns: "minmax(0, 1fr)" }}>
          <EditorGroups wb={wb} toolchain={toolchain} saved={saved} />
          {task ? <TaskPanel task={task} tests={null} onClose={() => panels.setTaskPanelVisible(false)} /> : null}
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
            onJumpTo={view.jumpTo}
            onTabChange={panels.setBottomTab}
            onCollapsedChange={panels.setBottomCollapsed}
          />
        </main>
      </div>
      <StatusLine saveState={saveState} problemCount={problems.length} />
    </div>
  );
}
