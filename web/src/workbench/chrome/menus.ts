// The application menus of the title bar, in display order. The shortcut column is display text only:
// the keys themselves are taken by the workbench's key handler and by the code editor.

export interface MenuItem {
  label: string;
  /** The command id the workbench carries out; "" for a separator. */
  command: string;
  shortcut?: string;
  separator?: true;
  /** Enabled only while a local folder is open in local mode. */
  requiresLocalWorkspace?: true;
}

export interface ApplicationMenu {
  /** The trigger's text; also the menu's identity while it is open. */
  label: string;
  items: readonly MenuItem[];
}

const separator: MenuItem = { label: "", command: "", separator: true };

export const applicationMenus: readonly ApplicationMenu[] = [
  {
    label: "File",
    items: [
      { label: "New Python File", command: "file.newPython" },
      { label: "New Java File", command: "file.newJava" },
      separator,
      { label: "Open Folder…", command: "file.openFolder", shortcut: "Ctrl+K Ctrl+O" },
      { label: "Save", command: "file.save", shortcut: "Ctrl+S" },
      { label: "Close Editor", command: "file.closeEditor", shortcut: "Ctrl+W" },
    ],
  },
  {
    label: "Edit",
    items: [
      { label: "Undo", command: "edit.undo", shortcut: "Ctrl+Z" },
      { label: "Redo", command: "edit.redo", shortcut: "Ctrl+Y" },
      separator,
      { label: "Cut", command: "edit.cut", shortcut: "Ctrl+X" },
      { label: "Copy", command: "edit.copy", shortcut: "Ctrl+C" },
      { label: "Paste", command: "edit.paste", shortcut: "Ctrl+V" },
      { label: "Find", command: "edit.find", shortcut: "Ctrl+F" },
    ],
  },
  {
    label: "Selection",
    items: [{ label: "Select All", command: "selection.selectAll", shortcut: "Ctrl+A" }],
  },
  {
    label: "View",
    items: [
      { label: "Toggle Explorer", command: "view.toggleExplorer", shortcut: "Ctrl+B" },
      { label: "Toggle Panel", command: "view.togglePanel", shortcut: "Ctrl+J" },
      separator,
      { label: "Split Editor Right", command: "view.splitRight", shortcut: "Ctrl+\\" },
      { label: "Split Editor Down", command: "view.splitDown", shortcut: "Ctrl+Shift+\\" },
      { label: "Join Editor Groups", command: "view.joinEditors" },
      separator,
      { label: "Toggle Theme", command: "view.toggleTheme" },
    ],
  },
  {
    label: "Run",
    items: [{ label: "Run Program", command: "run.runProgram", shortcut: "F5" }],
  },
  {
    label: "Terminal",
    items: [
      { label: "Toggle Terminal", command: "terminal.toggle", shortcut: "Ctrl+`", requiresLocalWorkspace: true },
      { label: "New Terminal", command: "terminal.new", requiresLocalWorkspace: true },
      { label: "Kill Terminal", command: "terminal.kill", requiresLocalWorkspace: true },
      { label: "Clear Terminal", command: "terminal.clear", requiresLocalWorkspace: true },
    ],
  },
  {
    label: "Help",
    items: [
      { label: "Documentation", command: "help.documentation" },
      { label: "Keyboard Shortcuts", command: "help.shortcuts" },
      separator,
      { label: "Check for Updates…", command: "help.checkUpdates" },
      separator,
      { label: "About Tavelorn", command: "help.about" },
    ],
  },
];
