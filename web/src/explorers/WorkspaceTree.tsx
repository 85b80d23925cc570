// One online workspace as a tree: its root row, its nodes, an inline draft, its menu and move dialog,
// and drags of its items out to other programs and of files from them into it.
import { memo, useCallback, useMemo, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import { failureText } from "../base/failureText";
import { treeOrderSteps } from "../base/treeOrder";
import type { EntryKind, ExternalProjectEntry } from "../base/nativeRecords";
import type { FileRef } from "../editor/groups";
import { confirm, message } from "../host/dialog";
import { startDrag } from "../host/dragDrop";
import { readExternalProjectEntries } from "../host/droppedProjects";
import type { Project } from "../services/offlineStore";
import { LanguageBadge } from "../ui/badges";
import { ChevronDownIcon, ChevronRightIcon, CloudIcon, FolderIcon } from "../ui/icons";
import { MoveNodeDialog } from "./MoveNodeDialog";
import {
  isValidProjectNodeName,
  languageForFileName,
  projectCopyName,
  uniqueSiblingName,
  type ProjectTreeNode,
} from "./projectNames";
import {
  DRAG_IMAGE,
  elementAtDrop,
  prepareProjectDrag,
  useDragDropEvents,
  useDragOut,
  useLatest,
  useMounted,
} from "./treeDrag";
import { ActionsButton, indent, RowNameInput, useTreeWindow, WindowedRows, type NameEditActions } from "./treeWindow";
import { useStepped } from "./useStepped";
import { visibleRows, withFolded } from "./visibleRows";
import { WorkspaceNodeMenu, type WorkspaceMenuAction, type WorkspaceNodeMenuState } from "./WorkspaceNodeMenu";

export type WorkspaceDraft =
  | { kind: "rename"; node: ProjectTreeNode; name: string }
  | { kind: "create-folder"; parentId: string | null; name: string };

/** Creates a file or folder in a workspace; answers whether it was made. */
export type CreateProjectNode = (
  project: Project,
  parentId: string | null,
  type: EntryKind,
  language: "python" | "java" | null,
  name: string,
) => Promise<boolean>;

/** Brings files and folders of this computer into a workspace folder (null: its top level). */
export type ImportProjectEntries = (
  project: Project,
  parentId: string | null,
  entries: ExternalProjectEntry[],
) => Promise<unknown>;

export interface WorkspaceTreeProps {
  project: Project;
  /** The nodes to show (the whole tree, or what the filter left of it). */
  tree: ProjectTreeNode[];
  active: FileRef | null;
  /** Draws every folder expanded, whatever its own flag (while a filter is set). */
  forceOpen: boolean;
  onOpen: (ref: FileRef) => void;
  onCreate: CreateProjectNode;
  onDuplicate: (project: Project, node: ProjectTreeNode, name: string) => Promise<unknown>;
  onImport: ImportProjectEntries;
  onRename: (project: Project, node: ProjectTreeNode, name: string) => Promise<boolean>;
  onMove: (project: Project, node: ProjectTreeNode, parentId: string | null) => Promise<boolean>;
  onDelete: (project: Project, node: ProjectTreeNode) => Promise<unknown>;
}

/** A row's own controls (its actions button, its name field): a press on them drags nothing. */
const rowControls = ".row-menu-action, input, select";

/** The folder a drop on the element goes into: a folder row's own id, a file row's folder, else the top level. */
export function dropFolderId(
  element: Element,
  nodes: readonly { id: string; type: string; parentId: string | null }[],
) {
  const id = element.closest<HTMLElement>("[data-project-node-id]")?.dataset.projectNodeId;
  const node = id === undefined ? undefined : nodes.find((candidate) => candidate.id === id);
  if (!node) return null;
  return node.type === "folder" ? node.id : node.parentId;
}

/** What a row reports to its tree; one object for the tree's life, so rows re-render only for their own changes. */
interface RowActions extends NameEditActions {
  open: (node: ProjectTreeNode) => void;
  menu: (x: number, y: number, target: WorkspaceNodeMenuState["target"]) => void;
  press: (event: PointerEvent, node: ProjectTreeNode | null) => void;
  toggle: (node: ProjectTreeNode) => void;
}

/** The row of a new folder being named. */
export const WorkspaceDraftRow = memo(function WorkspaceDraftRow(props: {
  name: string;
  depth: number;
  actions: RowActions;
}) {
  return (
    <div className="tree-row is-draft" style={indent(props.depth)}>
      <FolderIcon size={14} />
      <RowNameInput value={props.name} actions={props.actions} />
    </div>
  );
});

interface NodeRowProps {
  node: ProjectTreeNode;
  depth: number;
  isActive: boolean;
  /** A folder drawn expanded (its own flag, the filter, or a draft inside it). */
  expanded: boolean;
  /** The name being typed while this node is renamed, else null. */
  renaming: string | null;
  actions: RowActions;
}

/** One file or folder of the workspace. */
export const WorkspaceNodeRow = memo(function WorkspaceNodeRow(props: NodeRowProps) {
  const { node, depth, isActive, expanded, renaming, actions } = props;
  const isFolder = node.type === "folder";
  const icon = isFolder ? (
    <FolderIcon size={14} />
  ) : (
    <LanguageBadge language={node.language ?? languageForFileName(node.name)} />
  );
  return (
    <div
      className={isActive ? "tree-row is-active" : isFolder ? "tree-row tree-folder" : "tree-row"}
      style={indent(depth)}
      title={`${node.name} — drag to download`}
      data-project-node-id={node.id}
      data-project-node-kind={node.type}
      onPointerDown={(event) => actions.press(event, node)}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        actions.menu(event.clientX, event.clientY, node);
      }}
    >
      {renaming !== null ? (
        <>
          {icon}
          <RowNameInput value={renaming} actions={actions} />
        </>
      ) : (
        <>
          <button
            type="button"
            className="tree-row-main"
            {...(isFolder ? { "aria-expanded": expanded } : {})}
            onClick={() => (isFolder ? actions.toggle(node) : actions.open(node))}
          >
            {isFolder ? expanded ? <ChevronDownIcon size={13} /> : <ChevronRightIcon size={13} /> : null}
            {icon}
            <span className="name">{node.name}</span>
          </button>
          <ActionsButton label={`Actions for ${node.name}`} onOpen={(x, y) => actions.menu(x, y, node)} />
        </>
      )}
    </div>
  );
});

function WorkspaceTreeView(props: WorkspaceTreeProps) {
  const { project, tree, active, forceOpen, onOpen } = props;
  const [ownExpanded, setExpanded] = useState(true);
  /** The folders whose own flag is off; every other folder's flag is on. */
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const [dropHighlight, setDropHighlight] = useState(false);
  const [draft, setDraft] = useState<WorkspaceDraft | null>(null);
  const [menu, setMenu] = useState<WorkspaceNodeMenuState | null>(null);
  const [moveTarget, setMoveTarget] = useState<ProjectTreeNode | null>(null);
  const draftRunning = useRef(false);
  const element = useRef<HTMLDivElement>(null);
  const mounted = useMounted();

  const expanded = forceOpen || ownExpanded;

  // A press that travels far enough writes the item out and hands it to the system as a drag.
  const onPress = useDragOut<ProjectTreeNode | null>(rowControls, (node) => {
    prepareProjectDrag(project, node)
      .then((path) => startDrag([path], DRAG_IMAGE))
      .catch((error: unknown) => message(failureText(error)))
      .catch(() => undefined);
  });

  // .py and .java files and folders dropped on this tree go into the folder under the pointer.
  useDragDropEvents((event) => {
    if (event.type === "leave") {
      setDropHighlight(false);
      return;
    }
    const found = elementAtDrop(element.current, event.position.x, event.position.y);
    setDropHighlight(found !== null && event.type !== "drop");
    if (event.type !== "drop" || !found) return;
    const parentId = dropFolderId(found, project.files);
    readExternalProjectEntries(event.paths)
      .then((entries) => props.onImport(project, parentId, entries))
      .catch((error: unknown) => message(failureText(error)))
      .catch(() => undefined);
  });

  const openMenu = useCallback((x: number, y: number, target: WorkspaceNodeMenuState["target"]) => {
    setMenu({ x, y, target });
  }, []);

  const submitDraft = async () => {
    if (!draft || draftRunning.current) return;
    const current = draft;
    const name = current.name.trim();
    if (!isValidProjectNodeName(name)) {
      setDraft((was) => (was === current ? null : was));
      return;
    }
    draftRunning.current = true;
    try {
      const done =
        current.kind === "rename"
          ? await props.onRename(project, current.node, name)
          : await props.onCreate(project, current.parentId, "folder", null, name);
      if (done && mounted.current) setDraft((was) => (was === current ? null : was));
    } catch {
      // The workbench has shown its notice; the draft stays for another try.
    } finally {
      draftRunning.current = false;
    }
  };

  const onAction = (action: WorkspaceMenuAction) => {
    const target = menu?.target;
    setMenu(null);
    if (!target) return;
    const node = target === "root" ? null : target;
    const siblingsOf = (parentId: string | null) => project.files.filter((file) => file.parentId === parentId);
    switch (action) {
      case "new-folder": {
        const parentId = node ? node.id : null;
        setDraft({ kind: "create-folder", parentId, name: uniqueSiblingName("New Folder", siblingsOf(parentId)) });
        setExpanded(true);
        return;
      }
      case "rename":
        if (node) setDraft({ kind: "rename", node, name: node.name });
        return;
      case "move":
        if (node) setMoveTarget(node);
        return;
      case "duplicate":
        if (node) void props.onDuplicate(project, node, projectCopyName(node.name, siblingsOf(node.parentId)));
        return;
      case "delete":
        if (node) {
          const question = `Delete "${node.name}"${node.type === "folder" ? " and everything inside it" : ""}? This cannot be undone.`;
          void confirm(question)
            .then((yes) => (yes ? props.onDelete(project, node) : undefined))
            .catch(() => undefined);
        }
        return;
    }
  };

  const topDraft = draft?.kind === "create-folder" && draft.parentId === null;

  // The rows in view: the tree in depth-first order (a large one made over several tasks), folded.
  const orderSteps = useCallback(() => treeOrderSteps(tree), [tree]);
  const items = useStepped(orderSteps, project.files.length);
  const draftParent = draft?.kind === "create-folder" ? draft.parentId : undefined;
  const { rows, stillCollapsed } = useMemo(
    () =>
      visibleRows(expanded && items ? items : [], {
        keyOf: (node) => node.id,
        isFolder: (node) => node.type === "folder",
        collapsed,
        forceOpen,
        draftParent: expanded ? draftParent : undefined,
        draftOpens: true,
      }),
    [collapsed, draftParent, expanded, forceOpen, items],
  );
  // A folder's flag lives with its row: a row shown again after a filter or a refresh dropped it starts expanded.
  if (stillCollapsed.length !== collapsed.size) setCollapsed(new Set(stillCollapsed));
  const renamedId = draft?.kind === "rename" ? draft.node.id : null;
  const pinned = [
    rows.findIndex((row) => row.kind === "draft"),
    renamedId === null ? -1 : rows.findIndex((row) => row.kind === "node" && row.item.node.id === renamedId),
  ];
  const { window: rowWindow, listRef } = useTreeWindow(rows.length, pinned);

  // The latest state for the rows' actions, which stay the same object for the tree's life.
  const latestRow = useLatest({ project, onOpen, submitDraft });
  const actions = useMemo<RowActions>(
    () => ({
      open: (node) => {
        const { project: current, onOpen: open } = latestRow.current;
        open({ kind: "project", projectId: current.id, nodeId: node.id });
      },
      menu: openMenu,
      press: onPress,
      toggle: (node) => setCollapsed((was) => withFolded(was, node.id)),
      editChange: (name) => setDraft((was) => (was ? { ...was, name } : was)),
      editSubmit: () => void latestRow.current.submitDraft(),
      editCancel: () => setDraft(null),
    }),
    [latestRow, onPress, openMenu],
  );

  const activeId = active?.kind === "project" && active.projectId === project.id ? active.nodeId : null;
  const renderRow = (index: number) => {
    const row = rows[index]!;
    if (row.kind === "draft") {
      return <WorkspaceDraftRow key="(new folder)" name={draft?.name ?? ""} depth={row.depth} actions={actions} />;
    }
    const { node, depth } = row.item;
    const isFolder = node.type === "folder";
    return (
      <WorkspaceNodeRow
        key={node.id}
        node={node}
        depth={depth}
        isActive={node.id === activeId}
        expanded={isFolder && (forceOpen || !collapsed.has(node.id) || draftParent === node.id)}
        renaming={renamedId === node.id ? draft!.name : null}
        actions={actions}
      />
    );
  };

  const onTreeContextMenu = (event: MouseEvent) => {
    if (event.target instanceof Element && event.target.closest(".tree-row, .explorer-menu, .project-dialog-backdrop"))
      return;
    event.preventDefault();
    openMenu(event.clientX, event.clientY, "root");
  };

  return (
    <div
      ref={element}
      className={`workspace-tree${dropHighlight ? " is-drop-target" : ""}`}
      role="tree"
      aria-label={project.name}
      onContextMenu={onTreeContextMenu}
    >
      <div className="tree-row tree-folder tree-root">
        <button
          type="button"
          className="tree-row-main"
          title={`${project.name} — drag to download`}
          aria-expanded={expanded}
          onClick={() => setExpanded((was) => !was)}
          onPointerDown={(event) => onPress(event, null)}
          onContextMenu={(event) => {
            event.preventDefault();
            event.stopPropagation();
            openMenu(event.clientX, event.clientY, "root");
          }}
        >
          {expanded ? <ChevronDownIcon size={13} /> : <ChevronRightIcon size={13} />}
          <CloudIcon size={14} />
          <span className="name">{project.name}</span>
        </button>
        <ActionsButton label={`Actions for ${project.name}`} onOpen={(x, y) => openMenu(x, y, "root")} />
      </div>
      {expanded ? (
        <>
          {tree.length === 0 && !topDraft ? <p className="side-empty">This workspace is empty.</p> : null}
          <div ref={listRef} className="tree-rows" role="presentation">
            <WindowedRows tree={rowWindow} row={renderRow} />
          </div>
        </>
      ) : null}
      {menu ? <WorkspaceNodeMenu menu={menu} onClose={() => setMenu(null)} onAction={onAction} /> : null}
      {moveTarget ? (
        <MoveNodeDialog
          project={project}
          node={moveTarget}
          onClose={() => setMoveTarget(null)}
          onMove={async (parentId) => {
            const moved = await props.onMove(project, moveTarget, parentId);
            if (moved && mounted.current) setMoveTarget(null);
          }}
        />
      ) : null}
    </div>
  );
}

/** One workspace's tree; it renders again only when one of its inputs changes. */
export const WorkspaceTree = memo(WorkspaceTreeView);
