// The application menu bar: one trigger per menu and the open menu's dropdown. Its only state is which
// menu is open; a chosen entry is reported by its command id.
import { useCallback, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { usePopupDismiss } from "../../ui/popup";
import { applicationMenus } from "./menus";

export interface MenuBarProps {
  hasLocalWorkspace: boolean;
  onCommand: (command: string) => void;
}

export function MenuBar({ hasLocalWorkspace, onCommand }: MenuBarProps) {
  const [open, setOpen] = useState<string | null>(null);
  const barRef = useRef<HTMLDivElement>(null);

  // A press anywhere outside the bar (its dropdowns are inside it) and Escape anywhere close the menu.
  usePopupDismiss(
    barRef,
    useCallback(() => setOpen(null), []),
    { open: open !== null },
  );

  return (
    <div className="menu-bar" role="menubar" aria-label="Application menu" ref={barRef}>
      {applicationMenus.map((menu) => {
        const isOpen = open === menu.label;
        return (
          <div className="menu-bar-group" key={menu.label}>
            <button
              type="button"
              role="menuitem"
              className={`menu-bar-trigger${isOpen ? " is-open" : ""}`}
              aria-haspopup="menu"
              aria-expanded={isOpen}
              onClick={() => setOpen((current) => (current === menu.label ? null : menu.label))}
              onMouseEnter={() => setOpen((current) => (current !== null ? menu.label : null))}
            >
              {menu.label}
            </button>
            {isOpen ? (
              <div className="menu-bar-dropdown" role="menu" aria-label={menu.label}>
                {menu.items.map((item, index) => {
                  if (item.separator) return <div className="menu-bar-separator" role="separator" key={index} />;
                  const disabled = item.requiresLocalWorkspace === true && !hasLocalWorkspace;
                  return (
                    <button
                      type="button"
                      role="menuitem"
                      key={item.command}
                      disabled={disabled}
                      onClick={() => {
                        // The menu is gone from the page before the command runs (it may open a dialog).
                        flushSync(() => setOpen(null));
                        onCommand(item.command);
                      }}
                    >
                      <span>{item.label}</span>
                      {item.shortcut ? <kbd>{item.shortcut}</kbd> : null}
                    </button>
                  );
                })}
              </div>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}
