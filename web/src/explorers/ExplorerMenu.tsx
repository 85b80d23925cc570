import { useRef, type ReactNode } from "react";
import { CopyIcon, FolderIcon, NewFileIcon, PencilIcon, TrashIcon } from "../ui/icons";
import { usePopupDismiss } from "../ui/popup";

export interface MenuEntryTarget {
  kind: "file" | "folder";
  relative: string;
  name: string;
}

/** A menu of the local explorer: its top-left corner in viewport pixels and what it was opened on. */
export interface ExplorerMenuState {
  x: number;
  y: number;
  target: "root" | MenuEntryTarget;
}

export type ExplorerAction =
  | "new-file"
  | "new-folder"
  | "copy"
  | "rename"
  | "delete"
  | "reveal"
  | "copy-path"
  | "copy-relative-path"
  | "change-folder";

interface Item {
  action: ExplorerAction;
  label: string;
  icon: ReactNode;
  danger?: boolean;
}

function itemsFor(target: ExplorerMenuState["target"]): (Item | "separator")[] {
  const entry = target === "root" ? null : target;
  return [
    { action: "new-file", label: "New File", icon: <NewFileIcon size={14} /> },
    { action: "new-folder", label: "New Folder", icon: <FolderIcon size={14} /> },
    ...(entry
      ? [
          "separator" as const,
          ...(entry.kind === "file"
            ? [{ action: "copy", label: "Duplicate", icon: <CopyIcon size={14} /> } as const]
            : []),
          { action: "rename", label: "Rename", icon: <PencilIcon size={14} /> } as const,
          { action: "delete", label: "Delete", icon: <TrashIcon size={14} />, danger: true } as const,
        ]
      : []),
    "separator",
    { action: "reveal", label: "Reveal in File Explorer", icon: <FolderIcon size={14} /> },
    { action: "copy-path", label: "Copy as Path", icon: <CopyIcon size={14} /> },
    { action: "copy-relative-path", label: "Copy as Relative Path", icon: <CopyIcon size={14} /> },
    ...(entry ? [] : [{ action: "change-folder", label: "Change Folder…", icon: <FolderIcon size={14} /> } as const]),
  ];
}

/** The local explorer's context menu, placed at the menu state's corner; Escape or a press outside closes it. */
export function ExplorerMenu({
  menu,
  onClose,
  onAction,
}: {
  menu: ExplorerMenuState;
  onClose: () => void;
  onAction: (action: ExplorerAction) => void;
}) {
  const element = useRef<HTMLDivElement>(null);
  usePopupDismiss(element, onClose);
  return (
    <div ref={element} className="explorer-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
      {itemsFor(menu.target).map((item, index) =>
        item === "separator" ? (
          <div key={index} className="explorer-menu-sep" role="separator" />
        ) : (
          <button
            key={item.action}
            type="button"
            role="menuitem"
            className={item.danger ? "is-danger" : undefined}
            onClick={() => onAction(item.action)}
          >
            {item.icon}
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}
