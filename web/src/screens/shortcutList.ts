// The keyboard shortcuts as the user sees them, grouped by where they work. This list only shows them:
// the workbench and the code editor handle the keys.

export interface ShortcutGroup {
  title: string;
  /** Pairs of [description, keys]; keys joined by " + ", a sequence of two chords by ", ". */
  items: [string, string][];
}

export const shortcutGroups: ShortcutGroup[] = [
  {
    title: "Running your code",
    items: [
      ["Run the open file", "Ctrl + Enter"],
      ["Run the open file", "F5"],
    ],
  },
  {
    title: "Files",
    items: [
      ["Open a folder", "Ctrl + K, Ctrl + O"],
      ["Save now", "Ctrl + S"],
      ["Print the open file", "Ctrl + P"],
      ["Close the tab", "Ctrl + W"],
      ["Open the selected file", "Enter"],
      ["Rename the selected item", "F2"],
      ["Delete the selected item", "Delete"],
    ],
  },
  {
    title: "Editing",
    items: [
      ["Undo", "Ctrl + Z"],
      ["Redo", "Ctrl + Y"],
      ["Cut", "Ctrl + X"],
      ["Copy", "Ctrl + C"],
      ["Paste", "Ctrl + V"],
      ["Comment the line", "Ctrl + /"],
      ["Comment the selection", "Shift + Alt + A"],
      ["Indent", "Ctrl + ]"],
      ["Outdent", "Ctrl + ["],
    ],
  },
  {
    title: "Lines",
    items: [
      ["Move line up", "Alt + Up"],
      ["Move line down", "Alt + Down"],
      ["Copy line up", "Shift + Alt + Up"],
      ["Copy line down", "Shift + Alt + Down"],
      ["Delete line", "Ctrl + Shift + K"],
      ["Insert line above", "Ctrl + Shift + Enter"],
      ["Insert line below", "Shift + Enter"],
    ],
  },
  {
    title: "Find and replace",
    items: [
      ["Find in this file", "Ctrl + F"],
      ["Replace in this file", "Ctrl + H"],
      ["Find next", "F3"],
      ["Find previous", "Shift + F3"],
    ],
  },
  {
    title: "Selection and multiple cursors",
    items: [
      ["Select all", "Ctrl + A"],
      ["Select the current line", "Ctrl + L"],
      ["Select the next matching occurrence", "Ctrl + D"],
      ["Select all matching occurrences", "Ctrl + Shift + L"],
      ["Add cursor above", "Ctrl + Alt + Up"],
      ["Add cursor below", "Ctrl + Alt + Down"],
      ["Add a cursor with the mouse", "Alt + Click"],
      ["Add cursors to selected line ends", "Shift + Alt + I"],
      ["Undo the last cursor", "Ctrl + U"],
      ["Expand selection", "Shift + Alt + Right"],
      ["Shrink selection", "Shift + Alt + Left"],
      ["Column selection", "Ctrl + Shift + Alt + Arrow"],
    ],
  },
  {
    title: "Getting around",
    items: [
      ["Show or hide the explorer", "Ctrl + B"],
      ["Show or hide the panel", "Ctrl + J"],
      ["Split the editor right", "Ctrl + \\"],
      ["Split the editor down", "Ctrl + Shift + \\"],
    ],
  },
  {
    title: "Terminal",
    items: [
      ["Show the local terminal", "Ctrl + `"],
      ["Copy selected terminal text", "Ctrl + Shift + C"],
      ["Paste into the terminal", "Ctrl + Shift + V"],
      ["Stop the running process", "Ctrl + C"],
    ],
  },
  {
    title: "Dialogs and menus",
    items: [
      ["Confirm a name or open an item", "Enter"],
      ["Close or cancel", "Escape"],
    ],
  },
];
