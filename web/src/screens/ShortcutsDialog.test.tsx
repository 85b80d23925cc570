import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { ShortcutsDialog } from "./ShortcutsDialog";

afterEach(cleanup);

// The whole list as the user must find it: group, then "description = keys" per row.
const expected: [string, string[]][] = [
  ["Running your code", ["Run the open file = Ctrl + Enter", "Run the open file = F5"]],
  [
    "Files",
    [
      "Open a folder = Ctrl + K, Ctrl + O",
      "Save now = Ctrl + S",
      "Print the open file = Ctrl + P",
      "Close the tab = Ctrl + W",
      "Open the selected file = Enter",
      "Rename the selected item = F2",
      "Delete the selected item = Delete",
    ],
  ],
  [
    "Editing",
    [
      "Undo = Ctrl + Z",
      "Redo = Ctrl + Y",
      "Cut = Ctrl + X",
      "Copy = Ctrl + C",
      "Paste = Ctrl + V",
      "Comment the line = Ctrl + /",
      "Comment the selection = Shift + Alt + A",
      "Indent = Ctrl + ]",
      "Outdent = Ctrl + [",
    ],
  ],
  [
    "Lines",
    [
      "Move line up = Alt + Up",
      "Move line down = Alt + Down",
      "Copy line up = Shift + Alt + Up",
      "Copy line down = Shift + Alt + Down",
      "Delete line = Ctrl + Shift + K",
      "Insert line above = Ctrl + Shift + Enter",
      "Insert line below = Shift + Enter",
    ],
  ],
  [
    "Find and replace",
    ["Find in this file = Ctrl + F", "Replace in this file = Ctrl + H", "Find next = F3", "Find previous = Shift + F3"],
  ],
  [
    "Selection and multiple cursors",
    [
      "Select all = Ctrl + A",
      "Select the current line = Ctrl + L",
      "Select the next matching occurrence = Ctrl + D",
      "Select all matching occurrences = Ctrl + Shift + L",
      "Add cursor above = Ctrl + Alt + Up",
      "Add cursor below = Ctrl + Alt + Down",
      "Add a cursor with the mouse = Alt + Click",
      "Add cursors to selected line ends = Shift + Alt + I",
      "Undo the last cursor = Ctrl + U",
      "Expand selection = Shift + Alt + Right",
      "Shrink selection = Shift + Alt + Left",
      "Column selection = Ctrl + Shift + Alt + Arrow",
    ],
  ],
  [
    "Getting around",
    [
      "Show or hide the explorer = Ctrl + B",
      "Show or hide the panel = Ctrl + J",
      "Split the editor right = Ctrl + \\",
      "Split the editor down = Ctrl + Shift + \\",
    ],
  ],
  [
    "Terminal",
    [
      "Show the local terminal = Ctrl + `",
      "Copy selected terminal text = Ctrl + Shift + C",
      "Paste into the terminal = Ctrl + Shift + V",
      "Stop the running process = Ctrl + C",
    ],
  ],
  ["Dialogs and menus", ["Confirm a name or open an item = Enter", "Close or cancel = Escape"]],
];

it("lists every shortcut in its group, in order, in the common dialog frame", () => {
  const onClose = vi.fn();
  render(<ShortcutsDialog onClose={onClose} />);
  const dialog = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
  expect(within(dialog).getByText("All shortcuts available in Tavelorn, grouped by where they work.")).toBeTruthy();
  const shown = [...dialog.querySelectorAll("section.about-section")].map((section) => [
    section.querySelector("h3")?.textContent,
    [...section.querySelectorAll(".settings-row")].map(
      (row) => `${row.firstElementChild?.textContent} = ${row.querySelector("kbd")?.textContent}`,
    ),
  ]);
  expect(shown).toEqual(expected);
  fireEvent.keyDown(window, { key: "Escape" });
  expect(onClose).toHaveBeenCalledTimes(1);
});
