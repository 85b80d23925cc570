// One online workspace as a tree: its root row, its nodes, an inline draft, its menu and move dialog,
// and drags of its items out to other programs and of files from them into it.
import { useCallback, useEffect, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import type { EntryKind, ExternalProjectEntry } from "../base/nativeRecords";
import type { FileRef } from "../editor/groups";
import { confirm, message } from "../host/dialog";
import { onDragDropEvent, startDrag } from "../host/dragDrop";
import { readExternalProjectEntries } from "../host/droppedProjects";
import type { Project } from "../services/offlineStore";
import { LanguageBadge } from "../ui/badges";
import { ChevronDownIcon, ChevronRightIcon, CloudIcon, FolderIcon, MoreIcon } from "../ui/icons";
import { DRAG_IMAGE, prepareProjectDrag } from "./dragOut";
import { MoveNodeDialog } from "./MoveNodeDialog";
import {
  isValidProjectNodeName,
  languageForFileName,
  projectCopyName,
  uniqueSiblingName,
  type ProjectTreeNode,
} from "./projectNames";
import { TreeNameInput } from "./TreeNameInput";
import { WorkspaceNodeMenu, type WorkspaceMenuAction, type WorkspaceNodeMenuState } from "./WorkspaceNodeMenu";

export type WorkspaceDraft =
  | { kind: "rename"; node: ProjectTreeNode; name: string }
  | { kind: "create-folder"; parentId: string | null; name: string };

export interface WorkspaceTreeProps {
  project: Project;
  /** The nodes to show (the whole tree, or what the filter left of it). */
  tree: ProjectTreeNode[];
  active: FileRef | null;
  /** Draws every folder expanded, whatever its own flag (while a filter is set). */
  forceOpen: boolean;
  onOpen: (ref: FileRef) => void;
  onCreate: (
    project: Project,
    parentId: string | null,
    type: EntryKind,
    language: "python" | "java" | null,
    name: string,
  ) => Promise<boolean>;
  onDuplicate: (project: Project, node: ProjectTreeNode, name: string) => Promise<unknown>;
  onImport: (project: Project, parentId: string | null, entries: ExternalProjectEntry[]) => Promise<unknown>;
  onRename: (project: Project, node: ProjectTreeNode, name: string) => Promise<boolean>;
  onMove: (project: Project, node: ProjectTreeNode, parentId: string | null) => Promise<boolean>;
  onDelete: (project: Project, node: ProjectTreeNode) => Promise<unknown>;
}

const DRAG_DISTANCE = 6;

/** The text a failure is shown with: an error's message, or the thrown value itself. */
const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

const indent = (depth: number) => ({ paddingLeft: 10 + 14 * depth });

/**
 * The element under a drag position, inside `tree`: first at the position as given, then at the
 * position in page pixels (divided by the device pixel ratio); null when neither lies inside.
 */
export function dropTargetElement(tree: Element | null, x: number, y: number): Element | null {
  if (!tree) return null;
  const asGiven = document.elementFromPoint(x, y);
  if (asGiven && tree.contains(asGiven)) return asGiven;
  const ratio = window.devicePixelRatio || 1;
  const scaled = document.elementFromPoint(x / ratio, y / ratio);
  return scaled && tree.contains(scaled) ? scaled : null;
}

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

interface RowView {
  project: Project;
  active: FileRef | null;
  forceOpen: boolean;
  draft: WorkspaceDraft | null;
  onOpen: (ref: FileRef) => void;
  onMenu: (x: number, y: number, target: WorkspaceNodeMenuState["target"]) => void;
  onPress: (event: PointerEvent, node: ProjectTreeNode | null) => void;
  onDraftChange: (name: string) => void;
  onDraftSubmit: () => void;
  onDraftCancel: () => void;
}

function ActionsButton({ name, onOpen }: { name: string; onOpen: (x: number, y: number) => void }) {
  return (
    <button
      type="button"
      className="row-menu-action"
      title={`Actions for ${name}`}
      aria-label={`Actions for ${name}`}
      onClick={(event) => {
        event.stopPropagation();
        const box = event.currentTarget.getBoundingClientRect();
        onOpen(box.right, box.bottom + 2);
      }}
    >
      <MoreIcon size={16} />
    </button>
  );
}

function DraftInput({ view, name }: { view: RowView; name: string }) {
  return (
    <TreeNameInput
      value={name}
      onChange={view.onDraftChange}
      onSubmit={view.onDraftSubmit}
      onCancel={view.onDraftCancel}
    />
  );
}

export function WorkspaceDraftRow({ view, depth }: { view: RowView; depth: number }) {
  if (view.draft?.kind !== "create-folder") return null;
  return (
    <div className="tree-row is-draft" style={indent(depth)}>
      <FolderIcon size={14} />
      <DraftInput view={view} name={view.draft.name} />
    </div>
  );
}

export function WorkspaceNodeRow({ view, node, depth }: { view: RowView; node: ProjectTreeNode; depth: number }) {
  const [ownExpanded, setExpanded] = useState(true);
  const { project, draft } = view;
  const isFolder = node.type === "folder";
  const isActive =
    view.active?.kind === "project" && view.active.projectId === project.id && view.active.nodeId === node.id;
  const draftInside = draft?.kind === "create-folder" && draft.parentId === node.id;
  const expanded = isFolder && (view.forceOpen || ownExpanded || draftInside);
  const renaming = draft?.kind === "rename" && draft.node.id === node.id;
  const icon = isFolder ? (
    <FolderIcon size={14} />
  ) : (
    <LanguageBadge language={node.language ?? languageForFileName(node.name)} />
  );
  return (
    <>
      <div
        className={isActive ? "tree-row is-active" : isFolder ? "tree-row tree-folder" : "tree-row"}
        style={indent(depth)}
        title={`${node.name} — drag to download`}
        data-project-node-id={node.id}
        data-project-node-kind={node.type}
        onPointerDown={(event) => view.onPress(event, node)}
        onContextMenu={(event) => {
          event.preventDefault();
          event.stopPropagation();
          view.onMenu(event.clientX, event.clientY, node);
        }}
      >
        {renaming ? (
          <>
            {icon}
            <DraftInput view={view} name={draft.name} />
          </>
        ) : (
          <>
            <button
              type="button"
              className="tree-row-main"
              {...(isFolder ? { "aria-expanded": expanded } : {})}
              onClick={() => {
                if (isFolder) setExpanded((was) => !was);
                else view.onOpen({ kind: "project", projectId: project.id, nodeId: node.id });
              }}
            >
              {isFolder ? expanded ? <ChevronDownIcon size={13} /> : <ChevronRightIcon size={13} /> : null}
              {icon}
              <span className="name">{node.name}</span>
            </button>
            <ActionsButton name={node.name} onOpen={(x, y) => view.onMenu(x, y, node)} />
          </>
        )}
      </div>
      {expanded ? (
        <>
          <WorkspaceNodeRows view={view} nodes={node.children} depth={depth + 1} />
          {draftInside ? <WorkspaceDraftRow view={view} depth={depth + 1} /> : null}
        </>
      ) : null}
    </>
  );
}

export function WorkspaceNodeRows({ view, nodes, depth }: { view: RowView; nodes: ProjectTreeNode[]; depth: number }) {
  return nodes.map((node) => <WorkspaceNodeRow key={node.id} view={view} node={node} depth={depth} />);
}

export function WorkspaceTree(props: WorkspaceTreeProps) {
  const { project, tree, active, forceOpen, onOpen } = props;
  const [ownExpanded, setExpanded] = useState(true);
  const [dropHighlight, setDropHighlight] = useState(false);
  const [draft, setDraft] = useState<WorkspaceDraft | null>(null);
  const [menu, setMenu] = useState<WorkspaceNodeMenuState | null>(null);
  const [moveTarget, setMoveTarget] = useState<ProjectTreeNode | null>(null);
  const draftRunning = useRef(false);
  const dragPress = useRef<{ x: number; y: number; node: ProjectTreeNode | null } | null>(null);
  const element = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  // The drag and drop handlers live as long as the tree; they read the newest workspace and callback.
  const latest = useRef({ project, onImport: props.onImport });
  useEffect(() => {
    latest.current = { project, onImport: props.onImport };
  }, [project, props.onImport]);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const expanded = forceOpen || ownExpanded;

  // A press that travels 6 pixels writes the item out and hands it to the system as a drag.
  useEffect(() => {
    const forget = () => {
      dragPress.current = null;
    };
    const onMove = (event: globalThis.PointerEvent) => {
      const press = dragPress.current;
      if (!press) return;
      if (Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_DISTANCE) return;
      dragPress.current = null;
      prepareProjectDrag(latest.current.project, press.node)
        .then((path) => startDrag([path], DRAG_IMAGE))
        .catch((error: unknown) => message(failureText(error)))
        .catch(() => undefined);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", forget);
    window.addEventListener("pointercancel", forget);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", forget);
      window.removeEventListener("pointercancel", forget);
    };
  }, []);

  // .py and .java files and folders dropped on this tree go into the folder under the pointer.
  useEffect(() => {
    let released = false;
    let unlisten: (() => void) | null = null;
    onDragDropEvent((event) => {
      if (released) return;
      if (event.type === "leave") {
        setDropHighlight(false);
        return;
      }
      const found = dropTargetElement(element.current, event.position.x, event.position.y);
      setDropHighlight(found !== null && event.type !== "drop");
      if (event.type !== "drop" || !found) return;
      const { project: target, onImport } = latest.current;
      const parentId = dropFolderId(found, target.files);
      readExternalProjectEntries(event.paths)
        .then((entries) => onImport(target, parentId, entries))
        .catch((error: unknown) => message(failureText(error)))
        .catch(() => undefined);
    }).then(
      (stop) => {
        if (released) stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      released = true;
      unlisten?.();
    };
  }, []);

  const onPress = useCallback((event: PointerEvent, node: ProjectTreeNode | null) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest(".row-menu-action, input, select")) return;
    dragPress.current = { x: event.clientX, y: event.clientY, node };
  }, []);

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

  const view: RowView = {
    project,
    active,
    forceOpen,
    draft,
    onOpen,
    onMenu: openMenu,
    onPress,
    onDraftChange: (name) => setDraft((was) => (was ? { ...was, name } : was)),
    onDraftSubmit: () => void submitDraft(),
    onDraftCancel: () => setDraft(null),
  };
  const topDraft = draft?.kind === "create-folder" && draft.parentId === null;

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
        <ActionsButton name={project.name} onOpen={(x, y) => openMenu(x, y, "root")} />
      </div>
      {expanded ? (
        <>
          {tree.length === 0 && !topDraft ? <p className="side-empty">This workspace is empty.</p> : null}
          <WorkspaceNodeRows view={view} nodes={tree} depth={1} />
          {topDraft ? <WorkspaceDraftRow view={view} depth={1} /> : null}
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
