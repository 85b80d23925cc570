// The signed-in user's online workspaces, each as a tree. Every change goes to the workbench through the
// callbacks and comes back in `projects`; only the drag-out and drop-in talk to the native side here.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { FileRef } from "../editor/groups";
import type { Project } from "../services/offlineStore";
import { CloudIcon, FolderIcon, NewFileIcon, RefreshIcon } from "../ui/icons";
import { CreateItemDialog, type CreateItemState } from "./CreateItemDialog";
import { filterTreeSteps, projectTreeSteps, type ProjectTreeNode } from "./projectNames";
import { useStepped } from "./useStepped";
import { WorkspaceTree, type CreateProjectNode, type ImportProjectEntries } from "./WorkspaceTree";

export interface WorkspacesExplorerProps {
  projects: Project[];
  active: FileRef | null;
  filter: string;
  isLoading: boolean;
  error: string | null;
  onOpen: (ref: FileRef) => void;
  onCreateProject: (name: string) => Promise<boolean>;
  onCreateProjectNode: CreateProjectNode;
  onDuplicateProjectNode: (project: Project, node: ProjectTreeNode, name: string) => Promise<unknown>;
  onImportProjectEntries: ImportProjectEntries;
  onRenameProjectNode: (project: Project, node: ProjectTreeNode, name: string) => Promise<boolean>;
  onMoveProjectNode: (project: Project, node: ProjectTreeNode, parentId: string | null) => Promise<boolean>;
  onDeleteProjectNode: (project: Project, node: ProjectTreeNode) => Promise<unknown>;
  onRefresh: () => void;
}

function WorkspacesExplorerView(props: WorkspacesExplorerProps) {
  const { projects, active, filter, isLoading, error, onRefresh } = props;
  const [dialog, setDialog] = useState<CreateItemState | null>(null);
  const creating = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const needle = filter.trim().toLowerCase();
  // Large workspaces become trees over several tasks; until then the trees made before stay.
  const shownSteps = useCallback(
    function* () {
      const shown: { project: Project; tree: ProjectTreeNode[] }[] = [];
      for (const project of projects) {
        const whole = yield* projectTreeSteps(project.files);
        const nameMatches = needle === "" || project.name.toLowerCase().includes(needle);
        const tree = nameMatches ? whole : yield* filterTreeSteps(whole, needle);
        if (nameMatches || tree.length > 0) shown.push({ project, tree });
      }
      return shown;
    },
    [projects, needle],
  );
  const size = useMemo(() => projects.reduce((sum, project) => sum + project.files.length, 0), [projects]);
  const built = useStepped(shownSteps, size);
  const shown = built ?? [];

  const submitCreate = async () => {
    if (!dialog || creating.current) return;
    const current = dialog;
    const name = current.name.trim();
    if (name === "") return;
    creating.current = true;
    try {
      let done = false;
      if (current.kind === "workspace") {
        done = await props.onCreateProject(name);
      } else {
        const project = projects.find((candidate) => candidate.id === current.projectId);
        if (project) {
          const language = current.kind === "file" ? (current.language ?? "python") : null;
          done = await props.onCreateProjectNode(project, null, current.kind, language, name);
        }
      }
      if (done && mounted.current) setDialog(null);
    } catch {
      // The workbench has shown its notice; the dialog stays with its values.
    } finally {
      creating.current = false;
    }
  };

  const first = projects[0];
  const tool = (label: string, icon: ReactNode, onPress: () => void, enabled = true) => (
    <button
      type="button"
      className="explorer-tool"
      title={label}
      aria-label={label}
      disabled={!enabled}
      onClick={onPress}
    >
      {icon}
    </button>
  );

  return (
    <div className="remote-workspace-explorer">
      <div className="explorer-toolbar">
        <span className="explorer-toolbar-title">WORKSPACES</span>
        {tool("New Workspace", <CloudIcon size={15} />, () => setDialog({ kind: "workspace", name: "New Workspace" }))}
        {tool(
          "New File",
          <NewFileIcon size={15} />,
          () => first && setDialog({ kind: "file", name: "main.py", language: "python", projectId: first.id }),
          first !== undefined,
        )}
        {tool(
          "New Folder",
          <FolderIcon size={15} />,
          () => first && setDialog({ kind: "folder", name: "New Folder", projectId: first.id }),
          first !== undefined,
        )}
        {tool("Refresh Workspaces", <RefreshIcon size={15} />, onRefresh)}
      </div>
      {isLoading && projects.length === 0 ? <p className="side-empty">Loading workspaces…</p> : null}
      {error !== null ? (
        <div className="side-empty">
          <p>{error}</p>
          <button type="button" className="side-action" onClick={onRefresh}>
            Try again
          </button>
        </div>
      ) : null}
      {!isLoading && error === null && built !== null && shown.length === 0 ? (
        <p className="side-empty">
          {needle !== ""
            ? "No workspace or file matches that."
            : "No workspaces are available yet. Connect to sync or use New Workspace above."}
        </p>
      ) : null}
      {shown.map(({ project, tree }) => (
        <WorkspaceTree
          key={project.id}
          project={project}
          tree={tree}
          active={active}
          forceOpen={needle !== ""}
          onOpen={props.onOpen}
          onCreate={props.onCreateProjectNode}
          onDuplicate={props.onDuplicateProjectNode}
          onImport={props.onImportProjectEntries}
          onRename={props.onRenameProjectNode}
          onMove={props.onMoveProjectNode}
          onDelete={props.onDeleteProjectNode}
        />
      ))}
      {dialog ? (
        <CreateItemDialog
          dialog={dialog}
          projects={projects}
          onChange={setDialog}
          onClose={() => setDialog(null)}
          onSubmit={() => void submitCreate()}
        />
      ) : null}
    </div>
  );
}

/** The explorer; it renders again only when one of its inputs changes (the workbench keeps its callbacks). */
export const WorkspacesExplorer = memo(WorkspacesExplorerView);
