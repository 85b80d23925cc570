// The popup under the workspace chip: the local folder or the remote workspace. It closes itself on
// nothing; Escape and a press outside it (or outside the chip that toggles it) ask the owner to close it.
import { useRef } from "react";
import type { Account, WorkspaceMode } from "../../services/offlineStore";
import { CheckIcon, CloudIcon, FolderIcon } from "../../ui/icons";
import { usePopupDismiss } from "../../ui/popup";

export interface WorkspaceSwitcherProps {
  mode: WorkspaceMode;
  account: Account | null;
  localLabel: string;
  onSelect: (mode: WorkspaceMode) => void;
  onClose: () => void;
  onNeedSignIn: () => void;
}

/** The remote workspace's name: "<name>'s workspace" (the email when the name is empty), or "Remote workspace". */
export function remoteWorkspaceName(account: Account | null): string {
  if (!account) return "Remote workspace";
  return `${account.name || account.email}'s workspace`;
}

export function WorkspaceSwitcher({
  mode,
  account,
  localLabel,
  onSelect,
  onClose,
  onNeedSignIn,
}: WorkspaceSwitcherProps) {
  const ref = useRef<HTMLDivElement>(null);

  // The chip that toggles the switcher does so itself.
  usePopupDismiss(ref, onClose, { anchor: "[data-workspace-anchor]" });

  const options = [
    {
      mode: "local" as const,
      icon: <FolderIcon size={16} />,
      title: "Local workspace",
      detail: localLabel,
      choose: () => onSelect("local"),
    },
    {
      mode: "remote" as const,
      icon: <CloudIcon size={16} />,
      title: remoteWorkspaceName(account),
      detail: account ? "Workspaces and assignments sync when online" : "Sign in to use your remote workspace",
      choose: () => (account ? onSelect("remote") : onNeedSignIn()),
    },
  ];

  return (
    <div className="workspace-switcher" role="menu" aria-label="Switch workspace" ref={ref}>
      <div className="workspace-switcher-hint">Choose where you work</div>
      {options.map((option) => {
        const active = option.mode === mode;
        return (
          <button
            type="button"
            role="menuitemradio"
            aria-checked={active}
            key={option.mode}
            className={`workspace-option${active ? " is-active" : ""}`}
            onClick={option.choose}
          >
            <span className="workspace-option-icon">{option.icon}</span>
            <span className="workspace-option-copy">
              <strong>{option.title}</strong>
              <span>{option.detail}</span>
            </span>
            {active ? <CheckIcon size={15} /> : null}
          </button>
        );
      })}
    </div>
  );
}
