// The editor groups on screen: one group view for the primary group and one for the secondary while the
// area is split, each given its files, its tools and the workbench's handlers; they are handed only what
// they show.
import { useRef } from "react";
import type { ToolchainInfo } from "../base/nativeRecords";
import { EditorGroupView } from "../editor/EditorGroupView";
import { filesForRefs } from "../editor/editorNotice";
import type { RevealRequest } from "../editor/CodeEditor";
import type { EditorNotice } from "../editor/editorNotice";
import {
  editorGroupAt,
  fileKey,
  sameFileRef,
  type EditorGroups as GroupLayout,
  type FileRef,
  type GroupId,
  type OpenFile,
} from "../editor/groups";
import type { FilePreview } from "../host/preview";
import type { Problem } from "../editor/syntaxCheck";
import type { WorkspaceMode } from "../services/offlineStore";
import { runAvailability } from "./flows/runs";
import { editorSplitTracks } from "./layout/layoutRules";
import { EditorSplitHandle } from "./layout/Splitter";
import type { EditorFiles } from "./flows/useEditorFiles";
import type { Runs } from "./flows/useRuns";
import type { EditorView } from "./state/useEditorView";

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

/** What the groups ask of the workbench: the flows' own handlers. */
export type EditorGroupActions = Pick<
  EditorFiles,
  | "focusGroup"
  | "showFile"
  | "closeTab"
  | "closeAuxiliaryTab"
  | "splitEditor"
  | "resolveDiskConflict"
  | "changeFile"
  | "showNotice"
  | "setEditorGroups"
> &
  Pick<Runs, "runFile" | "workTogether"> &
  Pick<EditorView, "setCursor" | "editorReady"> & {
    /** Closes the preview or notice tab that a group shows beside its files. */
    clearAuxiliary: () => void;
  };

export interface EditorGroupsProps {
  groups: GroupLayout;
  openFiles: readonly OpenFile[];
  /** The file of the focused group. */
  activeRef: FileRef | null;
  /** The group that shows the preview or the notice. */
  auxiliaryGroup: GroupId;
  /** The group a file is being read for. */
  openingGroup: GroupId | null;
  filePreview: FilePreview | null;
  editorNotice: EditorNotice | null;
  /** The files whose disk changed under typing not saved yet, by key. */
  diskConflicts: Readonly<Record<string, string>>;
  /** The saved flag of every file key the workbench knows. */
  saved: Readonly<Record<string, boolean>>;
  toolchain: ToolchainInfo | null;
  workspaceMode: WorkspaceMode;
  /** The problems of the active file. */
  problems: Problem[];
  revealAt: RevealRequest | null;
  programRunning: boolean;
  pairing: boolean;
  actions: EditorGroupActions;
}

export function EditorGroups(props: EditorGroupsProps) {
  const { groups, openFiles, activeRef, auxiliaryGroup, saved, toolchain, problems, actions } = props;
  const split = groups.secondary !== null;
  const splitRef = useRef<HTMLDivElement>(null);

  const renderGroup = (id: GroupId) => {
    const group = editorGroupAt(groups, id);
    if (!group) return null;
    const shown = openFiles.find((f) => sameFileRef(f.ref, group.active)) ?? null;
    const isActive = shown !== null && sameFileRef(shown.ref, activeRef);
    const availability = runAvailability(toolchain, shown);
    const isFocused = groups.focused === id;
    // A preview or a notice belongs to one group; it falls back to the primary once the secondary is gone.
    const auxiliary = auxiliaryGroup === id || (id === "primary" && !split);
    const filePreview = auxiliary ? props.filePreview : null;
    const editorNotice = auxiliary ? props.editorNotice : null;
    return (
      <EditorGroupView
        key={id}
        groupId={id}
        files={filesForRefs(openFiles, group.tabs)}
        active={group.active}
        activeFile={shown}
        auxiliaryTab={filePreview ?? editorNotice}
        saved={saved}
        runtime={availability.runtime}
        runtimeMissing={availability.runtimeMissing}
        canRun={availability.canRun}
        running={props.programRunning && isActive}
        canPair={shown !== null && shown.ref.kind !== "assignment"}
        pairing={props.pairing}
        canSplit={shown !== null}
        splitOrientation={split ? groups.orientation : null}
        isFocused={isFocused}
        opening={props.openingGroup === id}
        emptyContent={
          split ? (
            <p>Open a file from the explorer, or split another editor into this pane.</p>
          ) : (
            <Welcome mode={props.workspaceMode} />
          )
        }
        filePreview={filePreview}
        editorNotice={editorNotice}
        pythonPath={toolchain?.python ?? null}
        problems={isActive ? problems : noProblems}
        revealAt={isFocused ? props.revealAt : null}
        onFocus={() => actions.focusGroup(id)}
        onSelect={(ref) => {
          if (auxiliary) actions.clearAuxiliary();
          actions.showFile(ref, id);
        }}
        onClose={(ref) => actions.closeTab(id, ref)}
        onCloseAuxiliaryTab={actions.closeAuxiliaryTab}
        onRun={() => {
          if (shown) void actions.runFile(shown);
        }}
        onPair={() => {
          if (shown) void actions.workTogether(shown);
        }}
        onSplitRight={(ref) => actions.splitEditor("vertical", ref)}
        onSplitDown={(ref) => actions.splitEditor("horizontal", ref)}
        diskConflict={shown !== null && fileKey(shown.ref) in props.diskConflicts}
        onDiskConflict={(keep) => {
          if (shown) void actions.resolveDiskConflict(shown.ref, keep);
        }}
        onChange={actions.changeFile}
        onCursorMove={(position) => {
          actions.focusGroup(id);
          actions.setCursor(id, position);
        }}
        onReady={(instance) => actions.editorReady(id, instance)}
        onNoticeChange={(notice) => actions.showNotice(id, notice)}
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
          onRatioChange={(ratio) => actions.setEditorGroups((g) => ({ ...g, ratio }))}
        />
      ) : null}
      {renderGroup("secondary")}
    </div>
  );
}
