// The workbench's window-wide keys. Ctrl means Control or Meta held; other modifiers are not looked at,
// except Shift for the split direction; letters are compared without regard to case. The rules are tried
// in order and the first that matches ends the handling. Keys typed into a terminal view reach only the
// rules above the terminal guard (panel, terminal focus, split, print): a shell keeps its own keys.
import { runMenuCommand } from "./menuCommands";
import type { WorkbenchOperations } from "./operations";

export interface ShortcutKeyEvent {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

const modifierKeys = new Set(["Control", "Meta", "Shift", "Alt", "AltGraph", "CapsLock"]);

export const insideTerminal = (target: EventTarget | null) =>
  target instanceof Element && target.closest(".terminal-pane") !== null;

/** Ctrl+K has been pressed and the next key may finish the Ctrl+K Ctrl+O chord. */
export interface ShortcutState {
  chordPending: boolean;
}

export const newShortcutState = (): ShortcutState => ({ chordPending: false });

/** Handles one key-down on the window; returns whether a rule took the key. */
export function handleShortcutKey(event: ShortcutKeyEvent, ops: WorkbenchOperations, state: ShortcutState): boolean {
  // Some key-downs carry no key at all (a form's autofill sends one): nothing to match.
  if (typeof event.key !== "string") return false;
  const ctrl = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  // A pending Ctrl+K lasts for one key: a modifier pressed alone keeps it waiting.
  const chordSecondKey = state.chordPending && !modifierKeys.has(event.key);
  if (chordSecondKey) state.chordPending = false;

  if (ctrl && key === "j") {
    event.preventDefault();
    ops.setBottomCollapsed((collapsed) => !collapsed);
    return true;
  }
  if (ctrl && key === "`") {
    if (ops.workspaceMode !== "local" || ops.localFolder === null) return true;
    event.preventDefault();
    ops.setBottomTab("terminal");
    ops.setBottomCollapsed(false);
    ops.focusTerminal();
    return true;
  }
  if (ctrl && event.code === "Backslash") {
    event.preventDefault();
    ops.splitEditor(event.shiftKey ? "horizontal" : "vertical");
    return true;
  }
  if (ctrl && key === "p") {
    event.preventDefault();
    if (ops.activeFile) ops.print();
    return true;
  }
  if (insideTerminal(event.target)) return false;

  if (chordSecondKey && ctrl && key === "o") {
    event.preventDefault();
    runMenuCommand("file.openFolder", ops);
    return true;
  }

  if ((ctrl && key === "Enter") || key === "F5") {
    event.preventDefault();
    ops.runActiveFile();
    return true;
  }
  if (ctrl && key === "s") {
    event.preventDefault();
    runMenuCommand("file.save", ops);
    return true;
  }
  if (ctrl && key === "w") {
    event.preventDefault();
    runMenuCommand("file.closeEditor", ops);
    return true;
  }
  // The keys the menu shows for Toggle Explorer and Open Folder….
  if (ctrl && key === "b") {
    event.preventDefault();
    runMenuCommand("view.toggleExplorer", ops);
    return true;
  }
  if (ctrl && key === "k") {
    event.preventDefault();
    state.chordPending = true;
    return true;
  }
  return false;
}
