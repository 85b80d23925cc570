// The workbench: owns the interface's state (through useWorkbench) and lays out the side panel, the
// editor groups, the bottom panel and the status line.
import type { ToolchainInfo } from "../base/nativeRecords";
import { editorGroupAt, fileKey, sameFileRef, type GroupId } from "../editor/groups";
import { SidePanel } from "../explorers/SidePanel";
import { runAvailability } from "./flows/runs";
import { BottomPanelStandin } from "./standins/BottomPanelStandin";
import { EditorGroupStandin } from "./standins/EditorGroupStandin";
import { ModeSwitch, StatusLine } from "./standins/StatusLine";
import { useWorkbench } from "./useWorkbench";

export interface AppProps {
  toolchain: ToolchainInfo | null;
  onToolchainChange: (toolchain: ToolchainInfo) => void;
}

export function App({ toolchain }: AppProps) {
  const wb = useWorkbench(toolchain);
  const { data, panels, files, projects, runs, local, problems } = wb;
  const groups = files.editorGroups;
  const activeStatus = files.activeFile ? files.saveStatus[fileKey(files.activeFile.ref)] : undefined;
  const saveState = !files.activeFile
    ? null
    : activeStatus?.failure
      ? "Not saved"
      : activeStatus?.saved === false
        ? "Unsaved changes"
        : "Saved";

  const renderGroup = (id: GroupId) => {
    const group = editorGroupAt(groups, id);
    if (!group) return null;
    const shown = files.openFiles.find((f) => sameFileRef(f.ref, group.active)) ?? null;
    const availability = runAvailability(toolchain, shown);
    const auxiliary = files.auxiliaryGroup === id || (id === "primary" && !groups.secondary);
    return (
      <EditorGroupStandin
        key={id}
        groupId={id}
        group={group}
        files={files.openFiles}
        saveStatus={files.saveStatus}
        isFocused={groups.focused === id}
        filePreview={auxiliary ? files.filePreview : null}
        editorNotice={auxiliary ? files.editorNotice : null}
        runtime={availability.runtime}
        canRun={availability.canRun}
        running={runs.programRunning && shown !== null && sameFileRef(shown.ref, files.activeRef)}
        canPair={shown !== null && shown.ref.kind !== "assignment"}
        pairing={runs.pairing}
        onSelect={(ref) => {
          files.setFilePreview(null);
          files.setEditorNotice(null);
          files.showFile(ref, id);
        }}
        onClose={(ref) => files.closeTab(id, ref)}
        onChange={files.changeFile}
        onRun={shown ? () => void runs.runFile(shown) : null}
        onPair={shown ? () => void runs.workTogether(shown) : null}
        onFocus={() => runs.focusGroup(id)}
        onCloseAuxiliaryTab={files.closeAuxiliaryTab}
      />
    );
  };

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
        <main className="workbench-main">
          <div className={`editor-split is-${groups.orientation}`}>
            {renderGroup("primary")}
            {renderGroup("secondary")}
          </div>
          <BottomPanelStandin
            problems={problems}
            tab={panels.bottomTab}
            isCollapsed={panels.bottomCollapsed}
            localFolder={data.localFolder}
            showWebTerminal={runs.programLaunch !== null || data.workspaceMode === "remote"}
            programStart={runs.startProgram}
            programBanner={runs.programLaunch?.banner ?? null}
            programRunToken={runs.programLaunch?.token ?? 0}
            onProgramRunningChange={runs.setProgramRunning}
            terminalCommand={runs.terminalCommand}
            terminalFocusToken={panels.terminalFocusToken}
            onTabChange={panels.setBottomTab}
            onCollapsedChange={panels.setBottomCollapsed}
          />
        </main>
      </div>
      <StatusLine saveState={saveState} problemCount={problems.length} />
    </div>
  );
}
