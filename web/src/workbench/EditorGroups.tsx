// The editor groups on screen: one group view for the primary group and one for the secondary while the
// area is split, each given its files, its tools and the workbench's handlers.
import { useRef } from "react";
import type { ToolchainInfo } from "../base/nativeRecords";
import { EditorGroupView } from "../editor/EditorGroupView";
import { filesForRefs } from "../editor/editorNotice";
import { editorGroupAt, fileKey, sameFileRef, type GroupId } from "../editor/groups";
import type { Problem } from "../editor/syntaxCheck";
import type { WorkspaceMode } from "../services/offlineStore";
import { runAvailability } from "./flows/runs";
import { editorSplitTracks } from "./layout/layoutRules";
import { EditorSplitHandle } from "./layout/Splitter";
import type { Workbench } from "./useWorkbench";

const noProblems: Problem[] = [];

const shortcuts: [string, string][] = [
  ["Run the open file", "Ctrl + Enter"],
  ["Save now", "Ctrl + S"],
  ["Split editor right", "Ctrl + \\"],
  ["Close the tab", "Ctrl + W"],
];

function Welcome({ mode }: { mode: WorkspaceMode }) {
  return (
    <>
      <p>
        {mode === "local"
          ? "Open a local folder, then create files and folders in the explorer. Tavelorn runs them with the compiler already on this computer."
          : "Open an assignment or browse a file under My workspaces. Synced workspaces and assignments stay available offline."}
      </p>
      <ul className="shortcut-list">
        {shortcuts.map(([label, keys]) => (
          <li key={label}>
            <span>{label}</span>
            <kbd>{keys}</kbd>
          </li>
        ))}
      </ul>
    </>
  );
}

export interface EditorGroupsProps {
  wb: Workbench;
  toolchain: ToolchainInfo | null;
  /** The saved flag of every file key the workbench knows. */
  saved: Readonly<Record<string, boolean>>;
}

export function EditorGroups({ wb, toolchain, saved }: EditorGroupsProps) {
  const { files, runs, view, problems, data } = wb;
  const groups = files.editorGroups;
  const split = groups.secondary !== null;
  const splitRef = useRef<HTMLDivElement>(null);

  const renderGroup = (id: GroupId) => {
    const group = editorGroupAt(groups, id);
    if (!group) return null;
    const shown = files.openFiles.find((f) => sameFileRef(f.ref, group.active)) ?? null;
    const isActive = shown !== null && sameFileRef(shown.ref, files.activeRef);
    const availability = runAvailability(toolchain, shown);
    const isFocused = groups.focused === id;
    // A preview or a notice belongs to one group; it falls back to the primary once the secondary is gone.
    const auxiliary = files.auxiliaryGroup === id || (id === "primary" && !split);
    const filePreview = auxiliary ? files.filePreview : null;
    const editorNotice = auxiliary ? files.editorNotice : null;
    return (
      <EditorGroupView
        key={id}
        groupId={id}
        files={filesForRefs(files.openFiles, group.tabs)}
        active={group.active}
        activeFile={shown}
        auxiliaryTab={filePreview ?? editorNotice}
        saved={saved}
        runtime={availability.runtime}
        runtimeMissing={availability.runtimeMissing}
        canRun={availability.canRun}
        running={runs.programRunning && isActive}
        canPair={shown !== null && shown.ref.kind !== "assignment"}
        pairing={runs.pairing}
        canSplit={shown !== null}
        splitOrientation={split ? groups.orientation : null}
        isFocused={isFocused}
        emptyContent={
          split ? (
            <p>Open a file from the explorer, or split another editor into this pane.</p>
          ) : (
            <Welcome mode={data.workspaceMode} />
          )
        }
        filePreview={filePreview}
        editorNotice={editorNotice}
        pythonPath={toolchain?.python ?? null}
        problems={isActive ? problems : noProblems}
        revealAt={isFocused ? view.revealAt : null}
        onFocus={() => runs.focusGroup(id)}
        onSelect={(ref) => {
          if (auxiliary) {
            files.setFilePreview(null);
            files.setEditorNotice(null);
          }
          files.showFile(ref, id);
        }}
        onClose={(ref) => files.closeTab(id, ref)}
        onCloseAuxiliaryTab={files.closeAuxiliaryTab}
        onRun={() => {
          if (shown) void runs.runFile(shown);
        }}
        onPair={() => {
          if (shown) void runs.workTogether(shown);
        }}
        onSplitRight={(ref) => runs.splitEditor("vertical", ref)}
        onSplitDown={(ref) => runs.splitEditor("horizontal", ref)}
        diskConflict={shown !== null && fileKey(shown.ref) in files.diskConflicts}
        onDiskConflict={(keep) => {
          if (shown) void files.resolveDiskConflict(shown.ref, keep);
        }}
        onChange={files.changeFile}
        onCursorMove={(position) => {
          runs.focusGroup(id);
          view.setCursor(position);
        }}
        onReady={(instance) => view.editorReady(id, instance)}
        onNoticeChange={(notice) => files.showNotice(id, notice)}
      />
    );
  };

  return (
    <div
      ref={splitRef}
      className={`editor-split${split ? ` is-${groups.orientation}` : ""}`}
      style={split ? editorSplitTracks(groups.orientation, groups.ratio) : undefined}
    >
      {renderGroup("primary")}
      {split ? (
        <EditorSplitHandle
          orientation={groups.orientation}
          ratio={groups.ratio}
          splitRef={splitRef}
          onRatioChange={(ratio) => files.setEditorGroups((g) => ({ ...g, ratio }))}
        />
      ) : null}
      {renderGroup("secondary")}
    </div>
  );
}
