import { useRef, type ReactNode } from "react";
import { ChevronRightIcon, CopyIcon, FolderIcon, PencilIcon, TrashIcon } from "../ui/icons";
import { usePopupDismiss } from "../ui/popup";
import type { ProjectTreeNode } from "./projectNames";

/** A workspace tree's menu: where it opens and on what, the workspace itself or one of its nodes. */
export interface WorkspaceNodeMenuState {
  x: number;
  y: number;
  target: "root" | ProjectTreeNode;
}

export type WorkspaceMenuAction = "new-folder" | "duplicate" | "rename" | "move" | "delete";

export function WorkspaceNodeMenu({
  menu,
  onClose,
  onAction,
}: {
  menu: WorkspaceNodeMenuState;
  onClose: () => void;
  onAction: (action: WorkspaceMenuAction) => void;
}) {
  const element = useRef<HTMLDivElement>(null);
  usePopupDismiss(element, onClose);
  const kind = menu.target === "root" ? "root" : menu.target.type;
  const item = (action: WorkspaceMenuAction, label: string, icon: ReactNode, danger = false) => (
    <button
      key={action}
      type="button"
      role="menuitem"
      className={danger ? "is-danger" : undefined}
      onClick={() => onAction(action)}
    >
      {icon}
      {label}
    </button>
  );
  return (
    <div ref={element} className="explorer-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
      {kind !== "file" ? item("new-folder", "New Folder", <FolderIcon size={14} />) : null}
      {kind === "folder" ? <div className="explorer-menu-sep" role="separator" /> : null}
      {kind === "file" ? item("duplicate", "Duplicate", <CopyIcon size={14} />) : null}
      {kind !== "root" ? (
        <>
          {item("rename", "Rename", <PencilIcon size={14} />)}
          {item("move", "Move to…", <ChevronRightIcon size={14} />)}
          {item("delete", "Delete", <TrashIcon size={14} />, true)}
        </>
      ) : null}
    </div>
  );
}
