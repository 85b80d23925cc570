// The explorer column: the local folder in local mode; the assignments and the online workspaces in
// remote mode. It passes the workbench's state and callbacks through and keeps none of its own.
import { useCallback, useLayoutEffect, useMemo, useRef } from "react";
import type { EntryKind, LocalEntry } from "../base/nativeRecords";
import { AssignmentStatePill } from "../assignments/AssignmentStatePill";
import { assignmentState } from "../assignments/state";
import type { FileRef } from "../editor/groups";
import type { CachedAssignment, Project } from "../services/offlineStore";
import { LanguageBadge } from "../ui/badges";
import { DocumentIcon } from "../ui/icons";
import { LocalExplorer } from "./LocalExplorer";
import type { ProjectTreeNode } from "./projectNames";
import { SideGroup } from "./SideGroup";
import { WorkspacesExplorer } from "./WorkspacesExplorer";
import type { CreateProjectNode, ImportProjectEntries } from "./WorkspaceTree";

export interface SidePanelProps {
  mode: "local" | "remote";
  remoteSection: "all" | "workspaces" | "assignments";
  projects: Project[];
  projectsLoading: boolean;
  projectsError: string | null;
  localFolder: string | null;
  localEntries: LocalEntry[];
  /** Whether the folder and its listing are known yet (see the workbench's state); until then no text says what is not. */
  localKnown: boolean;
  localError: string | null;
  assignments: CachedAssignment[];
  active: FileRef | null;
  isSignedIn: boolean;
  isTeacher: boolean;
  filter: string;

  onOpen: (ref: FileRef) => void;
  onCreateProject: (name: string) => Promise<boolean>;
  onCreateProjectNode: CreateProjectNode;
  onDuplicateProjectNode: (project: Project, node: ProjectTreeNode, name: string) => Promise<unknown>;
  onRefreshProjects: () => void;
  onImportProjectEntries: ImportProjectEntries;
  onRenameProjectNode: (project: Project, node: ProjectTreeNode, name: string) => Promise<boolean>;
  onMoveProjectNode: (project: Project, node: ProjectTreeNode, parentId: string | null) => Promise<boolean>;
  onDeleteProjectNode: (project: Project, node: ProjectTreeNode) => Promise<unknown>;
  onOpenFolder: () => void;
  onCloseFolder: () => void;
  onRefreshLocal: () => void;
  onCreateLocalFile: (parent: string | null, language: string | null, name: string) => Promise<boolean>;
  onCreateLocalFolder: (parent: string | null, name: string) => Promise<boolean>;
  onRenameLocal: (from: string, to: string) => Promise<boolean>;
  onDeleteLocal: (relative: string, kind: EntryKind) => Promise<unknown>;
  onCopyLocal: (relative: string) => Promise<unknown>;
  onRevealLocal: (relative: string | null) => Promise<unknown>;
  onImportLocal: (destination: string | null, sources: string[]) => Promise<unknown>;
}

function sideTitle(mode: SidePanelProps["mode"], section: SidePanelProps["remoteSection"]): string {
  if (mode === "local") return "Explorer";
  return section === "workspaces" ? "Workspaces" : section === "assignments" ? "Assignments" : "Explorer";
}

function AssignmentsList({ props }: { props: SidePanelProps }) {
  const { assignments, active, isSignedIn, isTeacher, filter, onOpen } = props;
  if (!isSignedIn) {
    return (
      <p className="side-empty">
        Sign in to bring your assignments onto this computer. Switch back to a local workspace anytime from the
        workspace menu.
      </p>
    );
  }
  const query = filter.trim().toLowerCase();
  const matching = query === "" ? assignments : assignments.filter((a) => a.name.toLowerCase().includes(query));
  if (matching.length === 0) {
    return (
      <p className="side-empty">
        {query !== ""
          ? "No assignment matches that."
          : isTeacher
            ? "Assignments are the work you set for students. They appear here for the students you assign them to."
            : "Nothing synced yet. Use Sync in your account menu when you are online."}
      </p>
    );
  }
  return matching.map((assignment) => {
    const state = assignmentState(assignment);
    const isActive = active?.kind === "assignment" && active.id === assignment.id;
    return (
      <button
        key={assignment.id}
        type="button"
        className={`tree-row${isActive ? " is-active" : ""}`}
        title={`${assignment.name} — ${state.detail}`}
        onClick={() => onOpen({ kind: "assignment", id: assignment.id })}
      >
        <LanguageBadge language={assignment.language} />
        <span className="name">{assignment.name}</span>
        <AssignmentStatePill state={state} />
      </button>
    );
  });
}

/**
 * The props with every callback replaced by one that stays the same for the panel's life and calls the
 * latest one given: the workbench makes new callbacks at each of its renders (a keystroke in the editor),
 * and the explorers then have no reason to render again.
 */
type Callbacks = Record<string, (...args: unknown[]) => unknown>;

function useSteadyCallbacks<P extends object>(props: P): P {
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const names = Object.entries(props)
    .filter(([, value]) => typeof value === "function")
    .map(([name]) => name)
    .join(" ");
  const forwarders = useMemo(
    () =>
      Object.fromEntries(
        names
          .split(" ")
          .map((name) => [name, (...args: unknown[]) => (latest.current as unknown as Callbacks)[name]!(...args)]),
      ),
    [names],
  );
  return { ...props, ...forwarders };
}

export function SidePanel(given: SidePanelProps) {
  const props = useSteadyCallbacks(given);
  const { mode, remoteSection, localFolder, isSignedIn, onOpen } = props;
  const onOpenLocal = useCallback(
    (relative: string) => localFolder !== null && onOpen({ kind: "local", root: localFolder, relative }),
    [localFolder, onOpen],
  );
  return (
    <>
      <div className="side-title">
        <DocumentIcon size={16} />
        <span>{sideTitle(mode, remoteSection)}</span>
      </div>
      <div className="side-scroll">
        {mode === "local" ? (
          <div className="side-group local-side-group">
            {localFolder === null ? (
              !props.localKnown ? null : (
                <>
                  <p className="side-empty">
                    Open a folder on this computer to work with its files. Create, rename, duplicate, and delete from
                    the toolbar or right-click menu.
                  </p>
                  <button type="button" className="side-action" onClick={props.onOpenFolder}>
                    Open Folder…
                  </button>
                </>
              )
            ) : (
              <LocalExplorer
                root={localFolder}
                entries={props.localEntries}
                listed={props.localKnown}
                error={props.localError}
                active={props.active}
                filter={props.filter}
                onOpen={onOpenLocal}
                onRefresh={props.onRefreshLocal}
                onOpenFolder={props.onOpenFolder}
                onCloseFolder={props.onCloseFolder}
                onCreateFile={props.onCreateLocalFile}
                onCreateFolder={props.onCreateLocalFolder}
                onRename={props.onRenameLocal}
                onDelete={props.onDeleteLocal}
                onCopy={props.onCopyLocal}
                onReveal={props.onRevealLocal}
                onImport={props.onImportLocal}
              />
            )}
          </div>
        ) : (
          <>
            {remoteSection !== "workspaces" ? (
              <SideGroup key="assignments" title="Assignments" tone="success">
                <div className="side-group-body">
                  <AssignmentsList props={props} />
                </div>
              </SideGroup>
            ) : null}
            {remoteSection !== "assignments" ? (
              <SideGroup key="workspaces" title="My workspaces" tone="cloud">
                {isSignedIn ? (
                  <WorkspacesExplorer
                    projects={props.projects}
                    active={props.active}
                    filter={props.filter}
                    isLoading={props.projectsLoading}
                    error={props.projectsError}
                    onOpen={props.onOpen}
                    onCreateProject={props.onCreateProject}
                    onCreateProjectNode={props.onCreateProjectNode}
                    onDuplicateProjectNode={props.onDuplicateProjectNode}
                    onImportProjectEntries={props.onImportProjectEntries}
                    onRenameProjectNode={props.onRenameProjectNode}
                    onMoveProjectNode={props.onMoveProjectNode}
                    onDeleteProjectNode={props.onDeleteProjectNode}
                    onRefresh={props.onRefreshProjects}
                  />
                ) : (
                  <p className="side-empty">Sign in to browse your workspaces.</p>
                )}
              </SideGroup>
            ) : null}
          </>
        )}
      </div>
    </>
  );
}
