// The one registry of the workbench's user operations: each action has its id (the menu command id),
// its label, the keys that reach it, whether it applies now and what it does. Menus, shortcuts and
// buttons read this registry, so a key never does something other than its menu item.

export interface KeyBinding {
  /** Control or Meta held. */
  ctrl: boolean;
  /** Shift must be held (true), must not matter (undefined). */
  shift?: boolean;
  /** Compared with the event's key, letters without regard to case. */
  key?: string;
  /** Compared with the event's physical key code. */
  code?: string;
  /** Acts whatever modifiers are held. */
  anyModifiers?: boolean;
  /** Also acts when the key is typed into a terminal view. */
  inTerminal?: boolean;
}

export interface WorkbenchAction {
  id: string;
  label: string;
  /** The shortcut as shown in menus, or null. */
  shortcut: string | null;
  keys: KeyBinding[];
  enabled: boolean;
  run: () => void;
}

export interface KeyEventLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

export function matchesBinding(binding: KeyBinding, event: KeyEventLike): boolean {
  const ctrl = event.ctrlKey || event.metaKey;
  if (!binding.anyModifiers && binding.ctrl !== ctrl) return false;
  if (binding.shift !== undefined && binding.shift !== event.shiftKey) return false;
  if (binding.code !== undefined) return binding.code === event.code;
  return binding.key !== undefined && binding.key.toLowerCase() === event.key.toLowerCase();
}

const insideTerminal = (target: EventTarget | null) =>
  typeof Element !== "undefined" && target instanceof Element && target.closest(".terminal-pane") !== null;

/** The action a key-down reaches, or null; keys typed into a terminal reach only actions meant for it. */
export function actionForKey(actions: readonly WorkbenchAction[], event: KeyEventLike): WorkbenchAction | null {
  const inTerminal = insideTerminal(event.target);
  for (const action of actions) {
    for (const binding of action.keys) {
      if (inTerminal && !binding.inTerminal) continue;
      if (matchesBinding(binding, event)) return action;
    }
  }
  return null;
}

export interface ActionTargets {
  hasActiveFile: boolean;
  canCloseEditor: boolean;
  hasFolder: boolean;
  openFolder: () => void;
  closeFolder: () => void;
  saveActive: () => void;
  closeEditor: () => void;
  runActive: () => void;
  splitEditor: (orientation: "vertical" | "horizontal") => void;
  joinEditors: () => void;
  toggleExplorer: () => void;
  togglePanel: () => void;
}

export function workbenchActions(t: ActionTargets): WorkbenchAction[] {
  return [
    {
      id: "view.togglePanel",
      label: "Toggle Panel",
      shortcut: "Ctrl+J",
      keys: [{ ctrl: true, key: "j", inTerminal: true }],
      enabled: true,
      run: t.togglePanel,
    },
    {
      id: "view.splitRight",
      label: "Split Editor Right",
      shortcut: "Ctrl+\\",
      keys: [{ ctrl: true, shift: false, code: "Backslash", inTerminal: true }],
      enabled: t.hasActiveFile,
      run: () => t.splitEditor("vertical"),
    },
    {
      id: "view.splitDown",
      label: "Split Editor Down",
      shortcut: "Ctrl+Shift+\\",
      keys: [{ ctrl: true, shift: true, code: "Backslash", inTerminal: true }],
      enabled: t.hasActiveFile,
      run: () => t.splitEditor("horizontal"),
    },
    {
      id: "run.runProgram",
      label: "Run Program",
      shortcut: "Ctrl+Enter",
      keys: [
        { ctrl: true, key: "Enter" },
        { ctrl: false, key: "F5", anyModifiers: true },
      ],
      enabled: t.hasActiveFile,
      run: t.runActive,
    },
    {
      id: "file.save",
      label: "Save",
      shortcut: "Ctrl+S",
      keys: [{ ctrl: true, key: "s" }],
      enabled: t.hasActiveFile,
      run: t.saveActive,
    },
    {
      id: "file.closeEditor",
      label: "Close Editor",
      shortcut: "Ctrl+W",
      keys: [{ ctrl: true, key: "w" }],
      enabled: t.canCloseEditor,
      run: t.closeEditor,
    },
    {
      id: "file.openFolder",
      label: "Open Folder…",
      shortcut: "Ctrl+K Ctrl+O",
      keys: [],
      enabled: true,
      run: t.openFolder,
    },
    {
      id: "file.closeFolder",
      label: "Close Folder",
      shortcut: null,
      keys: [],
      enabled: t.hasFolder,
      run: t.closeFolder,
    },
    { id: "view.joinEditors", label: "Join Editors", shortcut: null, keys: [], enabled: true, run: t.joinEditors },
    {
      id: "view.toggleExplorer",
      label: "Toggle Explorer",
      shortcut: "Ctrl+B",
      keys: [],
      enabled: true,
      run: t.toggleExplorer,
    },
  ];
}
