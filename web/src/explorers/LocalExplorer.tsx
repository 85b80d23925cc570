// The folder the user opened on this computer, as a tree under one root row. The explorer keeps view
// state only (selection, expanded folders, one inline edit, the menu, the drop overlay) and hands every
// operation to the workbench through its callbacks; it touches no file itself.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { localTreeItemSteps, type LocalTreeNode } from "../base/localTree";
import type { EntryKind, LocalEntry } from "../base/nativeRecords";
import { untitledName, isValidEntryName } from "../base/newNames";
import { absoluteLocalPath, baseName, joinRelativePath, parentRelativePath } from "../base/paths";
import type { FileRef } from "../editor/groups";
import { startDrag, type DragDropEvent } from "../host/dragDrop";
import { FileTypeIcon } from "../ui/badges";
import { ChevronDownIcon, ChevronRightIcon, FolderIcon, NewFileIcon, RefreshIcon } from "../ui/icons";
import { ExplorerMenu, type ExplorerAction, type ExplorerMenuState, type MenuEntryTarget } from "./ExplorerMenu";
import { DRAG_IMAGE, elementAtDrop, useDragDropEvents, useDragOut, useLatest, useMounted } from "./treeDrag";
import { ActionsButton, indent, RowNameInput, useTreeWindow, WindowedRows, type NameEditActions } from "./treeWindow";
import { useStepped } from "./useStepped";
import { visibleRows, withFolded, type TreeRow } from "./visibleRows";

export interface LocalExplorerProps {
  /** Absolute path of the open folder. */
  root: string;
  /** The folder's listing, unfiltered. */
  entries: LocalEntry[];
  /** Whether the listing has answered: before it, an empty list says nothing about the folder. */
  listed: boolean;
  /** The workbench's message for this explorer, shown in place of the rows. */
  error: string | null;
  active: FileRef | null;
  /** The title bar's search text, as typed. */
  filter: string;
  onOpen: (relative: string) => void;
  onRefresh: () => void;
  onOpenFolder: () => void;
  onCloseFolder: () => void;
  /** Parents and destinations are folders' relative paths, null for the open folder itself. */
  onCreateFile: (parent: string | null, language: string | null, name: string) => Promise<boolean>;
  onCreateFolder: (parent: string | null, name: string) => Promise<boolean>;
  /** Also moves an entry dragged onto another folder of the tree. */
  onRename: (from: string, to: string) => Promise<boolean>;
  onDelete: (relative: string, kind: EntryKind) => Promise<unknown>;
  onCopy: (relative: string) => Promise<unknown>;
  onReveal: (relative: string | null) => Promise<unknown>;
  onImport: (destination: string | null, sources: string[]) => Promise<unknown>;
}

export type ExplorerEdit =
  | { kind: "create-file"; parent: string | null; language: string | null; name: string }
  | { kind: "create-folder"; parent: string | null; name: string }
  | { kind: "rename"; relative: string; entryKind: EntryKind; name: string };

interface Selection {
  relative: string | null;
  kind: EntryKind | null;
}

/** "New Folder", then "New Folder 2", "New Folder 3", … beside the folder's own folders. */
function newFolderName(taken: ReadonlySet<string>): string {
  for (let n = 1; ; n++) {
    const name = n === 1 ? "New Folder" : `New Folder ${n}`;
    if (!taken.has(name)) return name;
  }
}

/** The names of the entries of one kind directly inside a folder (null: the top level). */
function namesIn(entries: readonly LocalEntry[], parent: string | null, kind: EntryKind): Set<string> {
  return new Set(
    entries
      .filter((entry) => entry.kind === kind && parentRelativePath(entry.relative) === parent)
      .map((entry) => entry.name),
  );
}

/** The index of the entry's row among the shown rows, or -1. */
function rowIndexOf(rows: readonly TreeRow<LocalTreeNode>[], relative: string | null) {
  if (relative === null) return -1;
  return rows.findIndex((row) => row.kind === "node" && row.item.node.relative === relative);
}

/** A row's own controls (its twistie, its actions button, its name field): a press on them drags nothing. */
const rowControls = "button, input";

/** What a row reports to the explorer; one object for the explorer's life, so rows re-render only for their own changes. */
interface RowActions extends NameEditActions {
  select: (relative: string | null, kind: EntryKind | null) => void;
  open: (relative: string) => void;
  menu: (x: number, y: number, target: ExplorerMenuState["target"]) => void;
  press: (event: ReactPointerEvent, relative: string | null) => void;
  /** Sets a folder's expanded flag, or toggles it without `expanded`. */
  fold: (relative: string, expanded?: boolean) => void;
}

function rowClass(base: string, selected: boolean, extra = "") {
  return `tree-row${base}${selected ? " is-selected" : ""}${extra}`;
}

/** A folder's fold button; its presses stay with it and never reach the row. */
function Twistie({ label, expanded, onToggle }: { label: string; expanded: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className="tree-twistie"
      aria-label={label}
      tabIndex={-1}
      onClick={(event) => {
        event.stopPropagation();
        onToggle();
      }}
      onDoubleClick={(event) => event.stopPropagation()}
    >
      {expanded ? <ChevronDownIcon size={13} /> : <ChevronRightIcon size={13} />}
    </button>
  );
}

const DraftRow = memo(function DraftRow({
  edit,
  depth,
  actions,
}: {
  edit: ExplorerEdit;
  depth: number;
  actions: RowActions;
}) {
  if (edit.kind === "rename") return null;
  return (
    <div className="tree-row is-draft" style={indent(depth)}>
      {edit.kind === "create-folder" ? <FolderIcon size={14} /> : <FileTypeIcon fileName={edit.name} />}
      <RowNameInput value={edit.name} actions={actions} />
    </div>
  );
});

interface EntryRowProps {
  node: LocalTreeNode;
  depth: number;
  selected: boolean;
  active: boolean;
  /** A folder's expanded flag (files: false). */
  expanded: boolean;
  dropTarget: boolean;
  /** The name being typed while this entry is renamed, else null. */
  renaming: string | null;
  actions: RowActions;
}

/** A folder or file row: its twistie or icon, and its name with its actions button, or the rename field. */
const EntryRow = memo(function EntryRow(props: EntryRowProps) {
  const { node, depth, active, expanded, renaming, actions } = props;
  const isFolder = node.kind === "folder";
  const selected = props.selected && !active;
  const target: MenuEntryTarget = { kind: node.kind, relative: node.relative, name: node.name };
  const extra = isFolder ? (props.dropTarget ? " is-drop-target" : "") : active ? " is-active" : "";
  return (
    <div
      className={rowClass(isFolder ? " tree-folder" : "", selected, extra)}
      role="treeitem"
      tabIndex={-1}
      title={node.relative}
      aria-expanded={isFolder ? expanded : undefined}
      aria-selected={selected || active}
      data-relative={node.relative}
      data-kind={node.kind}
      style={indent(depth)}
      onPointerDown={(event) => actions.press(event, node.relative)}
      onClick={() => {
        actions.select(node.relative, node.kind);
        if (isFolder) actions.fold(node.relative, true);
        else actions.open(node.relative);
      }}
      onDoubleClick={() => (isFolder ? actions.fold(node.relative) : actions.open(node.relative))}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (!isFolder && event.key === "Enter") {
          event.preventDefault();
          actions.open(node.relative);
        } else if (isFolder && (event.key === "ArrowRight" || event.key === "ArrowLeft")) {
          event.preventDefault();
          actions.fold(node.relative, event.key === "ArrowRight");
        }
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        actions.select(node.relative, node.kind);
        actions.menu(event.clientX, event.clientY, target);
      }}
    >
      {isFolder ? (
        <>
          <Twistie
            label={expanded ? "Collapse" : "Expand"}
            expanded={expanded}
            onToggle={() => actions.fold(node.relative)}
          />
          <FolderIcon size={14} />
        </>
      ) : (
        <FileTypeIcon fileName={node.name} />
      )}
      {renaming !== null ? (
        <RowNameInput value={renaming} actions={actions} />
      ) : (
        <>
          <span className="name">{node.name}</span>
          <ActionsButton
            label={`Actions for ${node.name}`}
            onOpen={(x, y) => {
              actions.select(node.relative, node.kind);
              actions.menu(x, y, target);
            }}
          />
        </>
      )}
    </div>
  );
});

function LocalExplorerView(props: LocalExplorerProps) {
  const { root, entries, listed, error, active, filter, onOpen, onRefresh, onOpenFolder, onCloseFolder } = props;
  const { onCreateFile, onCreateFolder, onRename, onDelete, onCopy, onReveal, onImport } = props;

  const [selection, setSelection] = useState<Selection>({ relative: null, kind: null });
  const [rootExpanded, setRootExpanded] = useState(true);
  /** The folders whose rows are collapsed; every other folder row is expanded. */
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const [edit, setEdit] = useState<ExplorerEdit | null>(null);
  const [menu, setMenu] = useState<ExplorerMenuState | null>(null);
  const [dropOverlay, setDropOverlay] = useState(false);
  /** The folder under an entry of ours being dragged over the tree (null: the root), or undefined. */
  const [dropTarget, setDropTarget] = useState<string | null | undefined>(undefined);
  /**
   * The entry of this tree that is being dragged out, so that dropping it back on the tree moves it;
   * `ended` once the drag has ended anywhere (its own drop on this window may still be on its way).
   */
  const outgoing = useRef<{ relative: string; path: string; ended: boolean } | null>(null);
  const submitting = useRef<ExplorerEdit | null>(null);
  const tree = useRef<HTMLDivElement>(null);
  const mounted = useMounted();

  const query = filter.trim().toLowerCase();
  const filtering = query !== "";
  // A large listing becomes rows over several tasks; until then the rows of the previous one stay.
  const itemSteps = useCallback(() => localTreeItemSteps(entries, query), [entries, query]);
  const built = useStepped(itemSteps, entries.length);
  const defaultFolder =
    selection.kind === "folder"
      ? selection.relative
      : selection.relative?.includes("/")
        ? parentRelativePath(selection.relative)
        : null;

  const startCreate = useCallback(
    (kind: "create-file" | "create-folder", parent: string | null) => {
      setMenu(null);
      setEdit(
        kind === "create-file"
          ? { kind, parent, language: null, name: untitledName(namesIn(entries, parent, "file")) }
          : { kind, parent, name: newFolderName(namesIn(entries, parent, "folder")) },
      );
    },
    [entries],
  );
  const startRename = useCallback((relative: string, entryKind: EntryKind) => {
    setMenu(null);
    setEdit({ kind: "rename", relative, entryKind, name: baseName(relative) });
  }, []);

  const dropEdit = (done: ExplorerEdit) => setEdit((current) => (current === done ? null : current));

  const submitEdit = async () => {
    if (!edit || submitting.current === edit) return;
    const current = edit;
    const name = current.name.trim();
    if (!isValidEntryName(name)) return dropEdit(current);
    submitting.current = current;
    try {
      if (current.kind === "rename") {
        const to = joinRelativePath(parentRelativePath(current.relative), name);
        if (to === current.relative) return dropEdit(current);
        const renamed = await onRename(current.relative, to);
        if (!mounted.current) return;
        if (renamed) setSelection({ relative: to, kind: current.entryKind });
      } else {
        const created =
          current.kind === "create-file"
            ? await onCreateFile(current.parent, current.language, name)
            : await onCreateFolder(current.parent, name);
        if (!mounted.current) return;
        if (created) {
          setSelection({
            relative: joinRelativePath(current.parent, name),
            kind: current.kind === "create-file" ? "file" : "folder",
          });
        }
      }
      dropEdit(current);
    } finally {
      if (submitting.current === current) submitting.current = null;
    }
  };

  const onAction = (action: ExplorerAction) => {
    const target = menu?.target;
    setMenu(null);
    if (!target) return;
    const entry = target === "root" ? null : target;
    const folder =
      entry === null ? null : entry.kind === "folder" ? entry.relative : parentRelativePath(entry.relative);
    const writeClipboard = (text: string) => {
      void navigator.clipboard?.writeText(text).catch(() => undefined);
    };
    switch (action) {
      case "new-file":
        return startCreate("create-file", folder);
      case "new-folder":
        return startCreate("create-folder", folder);
      case "copy":
        if (entry) void onCopy(entry.relative);
        return;
      case "rename":
        if (entry) startRename(entry.relative, entry.kind);
        return;
      case "delete":
        if (entry) {
          void onDelete(entry.relative, entry.kind).finally(() => {
            if (!mounted.current) return;
            setSelection((was) => (was.relative === entry.relative ? { relative: null, kind: null } : was));
          });
        }
        return;
      case "reveal":
        void onReveal(entry?.relative ?? null);
        return;
      case "copy-path":
        return writeClipboard(entry ? absoluteLocalPath(root, entry.relative) : root);
      case "copy-relative-path":
        return writeClipboard(entry ? entry.relative : ".");
      case "change-folder":
        return onOpenFolder();
    }
  };

  // F2 and Delete act on the selected entry while the focus is in the tree and nothing is being named.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "F2" && event.key !== "Delete") return;
      if (edit !== null || selection.relative === null) return;
      if (!tree.current || !(document.activeElement instanceof Node) || !tree.current.contains(document.activeElement))
        return;
      const entry = entries.find((candidate) => candidate.relative === selection.relative);
      if (!entry) return;
      event.preventDefault();
      if (event.key === "F2") startRename(entry.relative, entry.kind);
      else void onDelete(entry.relative, entry.kind);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [edit, selection, entries, onDelete, startRename]);

  // A press that travels far enough becomes a native drag of the entry itself.
  const pressDrag = useDragOut<string | null>(rowControls, (relative) => {
    const path = absoluteLocalPath(root, relative);
    if (path.startsWith("\\\\")) return;
    const started = relative === null ? null : { relative, path, ended: false };
    outgoing.current = started;
    // Dropped in another program (or given up), the drag leaves no trace: the next drag over the
    // window brings outside files, with the overlay and the default folder.
    const ended = () => {
      if (started) started.ended = true;
      if (mounted.current) setDropTarget(undefined);
    };
    startDrag([path], DRAG_IMAGE, ended).catch(() => {
      if (outgoing.current === started) outgoing.current = null;
    });
  });
  const onPress = useCallback(
    (event: ReactPointerEvent, relative: string | null) => {
      if (event.button === 0) outgoing.current = null;
      pressDrag(event, relative);
    },
    [pressDrag],
  );

  // Files dropped anywhere on the window go into the default folder; an entry of this tree dragged onto
  // one of its folders moves there.
  const moveTarget = (event: DragDropEvent & { position: { x: number; y: number } }) => {
    const row = elementAtDrop(tree.current, event.position.x, event.position.y)?.closest<HTMLElement>(".tree-row");
    if (row === undefined) return undefined;
    const relative = row?.dataset.relative ?? null;
    if (relative === null) return null;
    return row?.dataset.kind === "folder" ? relative : parentRelativePath(relative);
  };
  useDragDropEvents((event) => {
    if (outgoing.current?.ended && event.type !== "drop") outgoing.current = null;
    const ours = outgoing.current;
    if (event.type === "leave") {
      setDropOverlay(false);
      setDropTarget(undefined);
      return;
    }
    if (ours && (event.type === "enter" || event.type === "over")) {
      setDropTarget(moveTarget(event));
      return;
    }
    if (event.type === "enter" || event.type === "over") {
      setDropOverlay(true);
      return;
    }
    setDropOverlay(false);
    setDropTarget(undefined);
    outgoing.current = null;
    if (ours && event.paths.length === 1 && event.paths[0] === ours.path) {
      const target = moveTarget(event);
      if (target !== undefined) {
        const inside = target !== null && (target === ours.relative || target.startsWith(`${ours.relative}/`));
        const to = joinRelativePath(target, baseName(ours.relative));
        if (inside || to === ours.relative) return;
        void onRename(ours.relative, to).then((moved) => {
          if (moved && mounted.current)
            setSelection((was) => (was.relative === ours.relative ? { ...was, relative: to } : was));
        });
        return;
      }
    }
    void onImport(defaultFolder, event.paths);
  });

  const onSelect = useCallback(
    (relative: string | null, kind: EntryKind | null) => setSelection({ relative, kind }),
    [],
  );
  const onMenu = useCallback((x: number, y: number, target: ExplorerMenuState["target"]) => {
    setMenu({ x, y, target });
  }, []);

  const showRows = rootExpanded && error === null;
  const editParent = edit !== null && edit.kind !== "rename" ? edit.parent : undefined;
  // The root's new-entry row shows while the rows give way to a message, too.
  const draftParent = !rootExpanded ? undefined : error === null || editParent === null ? editParent : undefined;
  const { rows, stillCollapsed } = useMemo(
    () =>
      visibleRows(showRows && built ? built.items : [], {
        keyOf: (node) => node.relative,
        isFolder: (node) => node.kind === "folder",
        collapsed,
        forceOpen: false,
        draftParent,
        draftOpens: false,
      }),
    [built, collapsed, draftParent, showRows],
  );
  // A folder's flag lives with its row: once the row no longer shows (filtered out, inside a collapsed
  // folder, the whole tree folded), the folder starts expanded when it shows again.
  if (stillCollapsed.length !== collapsed.size) setCollapsed(new Set(stillCollapsed));

  const renamed = edit?.kind === "rename" ? edit.relative : null;
  // A scan for the few rows asked for costs less than a map of every row, rebuilt for each new listing.
  const selectedIndex = useMemo(() => rowIndexOf(rows, selection.relative), [rows, selection.relative]);
  const renamedIndex = useMemo(() => rowIndexOf(rows, renamed), [rows, renamed]);
  const pinned = [selectedIndex, renamedIndex, rows.findIndex((row) => row.kind === "draft")];
  const { window: rowWindow, listRef } = useTreeWindow(rows.length, pinned);

  // The latest state for the rows' actions, which stay the same object for the explorer's life.
  const latestRow = useLatest({ onOpen, submitEdit });
  const actions = useMemo<RowActions>(
    () => ({
      select: onSelect,
      open: (relative) => latestRow.current.onOpen(relative),
      menu: onMenu,
      press: onPress,
      fold: (relative, expanded) => setCollapsed((was) => withFolded(was, relative, expanded)),
      editChange: (name) => setEdit((current) => (current ? { ...current, name } : current)),
      editSubmit: () => void latestRow.current.submitEdit(),
      editCancel: () => setEdit(null),
    }),
    [latestRow, onMenu, onPress, onSelect],
  );

  /** Arrow keys walk the shown rows (the root row first), selecting each as they go. */
  const onTreeKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const walk: Selection[] = [{ relative: null, kind: null }];
    for (const row of rows)
      if (row.kind === "node") walk.push({ relative: row.item.node.relative, kind: row.item.node.kind });
    const focused = document.activeElement?.closest<HTMLElement>(".tree-row");
    const at =
      !focused || !tree.current?.contains(focused)
        ? -1
        : focused.classList.contains("tree-root")
          ? 0
          : walk.findIndex((step) => step.relative === focused.dataset.relative);
    const next = at < 0 ? 0 : Math.min(walk.length - 1, Math.max(0, at + (event.key === "ArrowDown" ? 1 : -1)));
    const step = walk[next]!;
    setSelection(step);
    setFocusWanted({ relative: step.relative });
  };
  // The row the keys moved to takes the focus once it is drawn (the selected row always is).
  const [focusWanted, setFocusWanted] = useState<{ relative: string | null } | null>(null);
  useLayoutEffect(() => {
    if (!focusWanted) return;
    const target =
      focusWanted.relative === null
        ? tree.current?.querySelector<HTMLElement>(".tree-root")
        : [...(tree.current?.querySelectorAll<HTMLElement>(".tree-rows [data-relative]") ?? [])].find(
            (element) => element.dataset.relative === focusWanted.relative,
          );
    if (target) {
      target.focus();
      setFocusWanted(null);
    }
  }, [focusWanted, rowWindow]);

  const activeRelative = active?.kind === "local" && active.root === root ? active.relative : null;
  const renderRow = (index: number) => {
    const row = rows[index]!;
    if (row.kind === "draft") return <DraftRow key="(new entry)" edit={edit!} depth={row.depth} actions={actions} />;
    const { node, depth } = row.item;
    return (
      <EntryRow
        key={node.relative}
        node={node}
        depth={depth}
        selected={selection.relative === node.relative}
        active={node.kind === "file" && node.relative === activeRelative}
        expanded={node.kind === "folder" && !collapsed.has(node.relative)}
        dropTarget={node.kind === "folder" && dropTarget === node.relative}
        renaming={edit?.kind === "rename" && edit.relative === node.relative ? edit.name : null}
        actions={actions}
      />
    );
  };

  const rootDraft = editParent === null;
  const rootSelected = selection.relative === null;
  const rootName = baseName(root);

  return (
    <div className="local-explorer">
      {dropOverlay ? <div className="explorer-drop-overlay">Drop into {defaultFolder ?? rootName}</div> : null}
      <div className="explorer-toolbar">
        <span className="explorer-toolbar-title">LOCAL FILES</span>
        <button
          type="button"
          className="explorer-tool"
          title="New File"
          aria-label="New File"
          onClick={() => startCreate("create-file", defaultFolder)}
        >
          <NewFileIcon size={15} />
        </button>
        <button
          type="button"
          className="explorer-tool"
          title="New Folder"
          aria-label="New Folder"
          onClick={() => startCreate("create-folder", defaultFolder)}
        >
          <FolderIcon size={15} />
        </button>
        <button type="button" className="explorer-tool" title="Refresh" aria-label="Refresh" onClick={onRefresh}>
          <RefreshIcon size={15} />
        </button>
      </div>
      <div
        ref={tree}
        className="local-tree"
        role="tree"
        aria-label={rootName}
        tabIndex={0}
        onKeyDown={onTreeKey}
        onContextMenu={(event) => {
          if (event.target instanceof Element && event.target.closest(".tree-row")) return;
          event.preventDefault();
          setMenu({ x: event.clientX, y: event.clientY, target: "root" });
        }}
      >
        <div
          className={rowClass(" tree-folder tree-root", rootSelected, dropTarget === null ? " is-drop-target" : "")}
          role="treeitem"
          tabIndex={-1}
          title={`${root} — select to create at workspace root`}
          aria-expanded={rootExpanded}
          aria-selected={rootSelected}
          onPointerDown={(event) => onPress(event, null)}
          onClick={() => onSelect(null, null)}
          onDoubleClick={() => setRootExpanded((was) => !was)}
          onKeyDown={(event) => {
            if (event.target !== event.currentTarget) return;
            if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
              event.preventDefault();
              setRootExpanded(event.key === "ArrowRight");
            }
          }}
          onContextMenu={(event) => {
            event.preventDefault();
            event.stopPropagation();
            onSelect(null, null);
            setMenu({ x: event.clientX, y: event.clientY, target: "root" });
          }}
        >
          <Twistie
            label={rootExpanded ? "Collapse workspace folder" : "Expand workspace folder"}
            expanded={rootExpanded}
            onToggle={() => setRootExpanded((was) => !was)}
          />
          <FolderIcon size={14} />
          <span className="name">{rootName}</span>
          <ActionsButton
            label="Workspace folder actions"
            onOpen={(x, y) => {
              onSelect(null, null);
              setMenu({ x, y, target: "root" });
            }}
          />
        </div>
        {rootExpanded ? (
          <>
            {error !== null ? (
              <p className="side-empty is-error">{error}</p>
            ) : built?.shown === 0 && !rootDraft && listed ? (
              <p className="side-empty">
                {filtering
                  ? "No file here matches that."
                  : "This folder is empty. Use the toolbar or right-click to add files."}
              </p>
            ) : null}
            <div ref={listRef} className="tree-rows" role="presentation">
              <WindowedRows tree={rowWindow} row={renderRow} />
            </div>
          </>
        ) : null}
      </div>
      {!filtering ? (
        <div className="explorer-footer-actions">
          <button type="button" className="side-action" onClick={onOpenFolder}>
            <FolderIcon size={13} />
            Change Folder…
          </button>
          <button type="button" className="side-action" onClick={onCloseFolder}>
            Close Folder
          </button>
        </div>
      ) : null}
      {menu ? <ExplorerMenu menu={menu} onClose={() => setMenu(null)} onAction={onAction} /> : null}
    </div>
  );
}

/** The explorer; it renders again only when one of its inputs changes (the workbench keeps its callbacks). */
export const LocalExplorer = memo(LocalExplorerView);
