import { fireEvent, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { applicationMenus } from "../chrome/menus";
import { actionById, actions, runMenuCommand, type Action } from "./actions";
import { actionOfKey, buildKeyMap, handleShortcutKey, newShortcutState, type ShortcutKeyEvent } from "./shortcuts";
import { fakeWorkbench, type FakeState } from "../../testing/testOps";
import { useShortcutKeys } from "./useShortcutKeys";

interface Key {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

const ctrl = (key: string, extra: Partial<Key> = {}): Key => ({ key, ctrlKey: true, ...extra });
const meta = (key: string, extra: Partial<Key> = {}): Key => ({ key, metaKey: true, ...extra });
const backslash = (extra: Partial<Key> = {}): Key => ({ key: "\\", code: "Backslash", ctrlKey: true, ...extra });

/** Mounts the listener over a fake workbench and types the keys into an element: the page's body, or the
 *  text area of a terminal view. Returns what the workbench was asked and which keys lost their default. */
function typeKeys(keys: Key[], state: FakeState = {}, into: "page" | "terminal" = "page") {
  const workbench = fakeWorkbench(state);
  const hook = renderHook(() => useShortcutKeys(workbench.ops));
  const pane = document.createElement("div");
  pane.className = into === "terminal" ? "terminal-pane" : "editor-main";
  const input = document.createElement("textarea");
  pane.append(input);
  document.body.append(pane);
  const prevented = keys.map((key) => !fireEvent.keyDown(input, { code: "", ...key }));
  hook.unmount();
  pane.remove();
  return { calls: workbench.calls, prevented };
}

describe("window shortcuts", () => {
  const noFile: FakeState = { activeFile: null, focusedActiveRef: null };
  const cases: { name: string; keys: Key[]; state?: FakeState; calls: string[]; prevented: boolean[] }[] = [
    { name: "Ctrl+J toggles the bottom panel", keys: [ctrl("j")], calls: ["bottomCollapsed=true"], prevented: [true] },
    {
      name: "Meta counts as Ctrl; case and Shift do not matter",
      keys: [meta("J", { shiftKey: true })],
      state: { bottomCollapsed: true },
      calls: ["bottomCollapsed=false"],
      prevented: [true],
    },
    {
      name: "Ctrl+` shows and focuses the terminal of the local folder",
      keys: [ctrl("`", { code: "Backquote" })],
      state: { bottomCollapsed: true },
      calls: ["bottomTab=terminal", "bottomCollapsed=false", "terminalFocusToken+1"],
      prevented: [true],
    },
    {
      name: "Ctrl+` in remote mode leaves the key alone",
      keys: [ctrl("`")],
      state: { workspaceMode: "remote" },
      calls: [],
      prevented: [false],
    },
    {
      name: "Ctrl+` without a local folder leaves the key alone",
      keys: [ctrl("`")],
      state: { localFolder: null },
      calls: [],
      prevented: [false],
    },
    {
      name: "Ctrl+\\ splits right, with Shift down (by the physical key)",
      keys: [backslash(), backslash({ key: "|", shiftKey: true }), meta("\\", { code: "Backslash" })],
      calls: ["splitEditor vertical", "splitEditor horizontal", "splitEditor vertical"],
      prevented: [true, true, true],
    },
    { name: "Ctrl+P prints the active file", keys: [ctrl("p")], calls: ["print"], prevented: [true] },
    {
      name: "Ctrl+P without an active file prints nothing",
      keys: [ctrl("P")],
      state: noFile,
      calls: [],
      prevented: [true],
    },
    {
      name: "Ctrl+Enter and F5 with any modifier run the active file; Enter alone does not",
      keys: [ctrl("Enter"), { key: "F5" }, { key: "F5", shiftKey: true, altKey: true }, { key: "Enter" }],
      calls: ["runActiveFile", "runActiveFile", "runActiveFile"],
      prevented: [true, true, true, false],
    },
    { name: "Ctrl+S saves the active file now", keys: [ctrl("s")], calls: ["saveOpenFile main.py"], prevented: [true] },
    {
      name: "Ctrl+S without an active file saves nothing",
      keys: [ctrl("s")],
      state: noFile,
      calls: [],
      prevented: [true],
    },
    { name: "S alone is typing", keys: [{ key: "s" }], calls: [], prevented: [false] },
    {
      name: "Ctrl+W closes the focused group's active tab",
      keys: [ctrl("w")],
      calls: ["closeFocusedTab local:/home/ada/course:main.py"],
      prevented: [true],
    },
    {
      name: "Ctrl+W with a preview and no active tab closes the preview",
      keys: [ctrl("w")],
      state: { focusedActiveRef: null, auxiliaryShown: true },
      calls: ["closeAuxiliaryTab"],
      prevented: [true],
    },
    { name: "Ctrl+W with nothing to close", keys: [ctrl("w")], state: noFile, calls: [], prevented: [true] },
    {
      name: "Ctrl+B toggles the explorer, as the menu shows",
      keys: [ctrl("b"), ctrl("B")],
      calls: ["sidePanelVisible=false", "sidePanelVisible=true"],
      prevented: [true, true],
    },
    {
      name: "Ctrl+K Ctrl+O opens a folder, also with Ctrl let go and pressed again between",
      keys: [ctrl("k"), ctrl("o"), ctrl("k"), { key: "Control", ctrlKey: true }, ctrl("O")],
      calls: ["openFolder", "openFolder"],
      prevented: [true, true, true, false, true],
    },
    {
      name: "Ctrl+O alone, or after another key, does nothing",
      keys: [ctrl("o"), ctrl("k"), { key: "x" }, ctrl("o")],
      calls: [],
      prevented: [false, true, false, false],
    },
    {
      name: "a key after Ctrl+K ends the chord and acts as itself",
      keys: [ctrl("k"), ctrl("s")],
      calls: ["saveOpenFile main.py"],
      prevented: [true, true],
    },
  ];

  it.each(cases)("$name", ({ keys, state, calls, prevented }) => {
    expect(typeKeys(keys, state)).toEqual({ calls, prevented });
  });
});

/** The key-downs of a key text as the table writes it ("Ctrl+K Ctrl+O", "Ctrl+Shift+\\"). */
function keysOf(text: string): Key[] {
  return text.split(" ").map((step) => {
    const parts = step.split("+");
    const key = parts.pop() ?? "";
    const shiftKey = parts.includes("Shift");
    if (key === "\\")
      return { key: shiftKey ? "|" : "\\", code: "Backslash", ctrlKey: parts.includes("Ctrl"), shiftKey };
    return { key: key.length === 1 ? key.toLowerCase() : key, ctrlKey: parts.includes("Ctrl"), shiftKey };
  });
}

describe("the action table's keys", () => {
  it("claim no key twice", () => {
    expect(() => buildKeyMap(actions)).not.toThrow();
  });

  const run = () => undefined;
  const refused: [string, Action[]][] = [
    [
      "one key for two actions",
      [
        { id: "a", keys: ["Ctrl+J"], run },
        { id: "b", keys: ["F5", "Ctrl+J"], run },
      ],
    ],
    [
      "a letter written in either case",
      [
        { id: "a", keys: ["Ctrl+J"], run },
        { id: "b", keys: ["Ctrl+j"], run },
      ],
    ],
    [
      "a key that also starts a chord",
      [
        { id: "a", keys: ["Ctrl+K"], run },
        { id: "b", keys: ["Ctrl+K Ctrl+O"], run },
      ],
    ],
    [
      "one chord for two actions",
      [
        { id: "a", keys: ["Ctrl+K Ctrl+O"], run },
        { id: "b", keys: ["Ctrl+K Ctrl+O"], run },
      ],
    ],
    ["a modifier the handler does not know", [{ id: "a", keys: ["Alt+J"], run }]],
  ];
  it.each(refused)("refuse %s", (_name, table) => {
    expect(() => buildKeyMap(table)).toThrow();
  });
});

describe("the keys the menus show", () => {
  const entries = applicationMenus
    .flatMap((menu) => menu.items)
    .filter((item) => item.shortcut !== undefined)
    .map((item) => ({ ...item, action: actionById(item.command)! }));
  // The keys of the Edit and Selection menus belong to the code editor, which takes them itself.
  const windowEntries = entries.filter(({ action }) => !(action.shownKey && "editor" in action.shownKey));

  it("are the editor's own keys or run the entry itself, or the action it names", () => {
    for (const { shortcut, command, action } of entries) {
      if (action.shownKey && "editor" in action.shownKey) {
        expect(actionOfKey(shortcut!), shortcut).toBeUndefined();
        continue;
      }
      const expected = action.shownKey && "of" in action.shownKey ? action.shownKey.of : command;
      expect(actionOfKey(shortcut!)?.id, shortcut).toBe(expected);
    }
  });

  // Ctrl+` only shows the terminal, where its menu entry toggles it: compared while the terminal is hidden.
  it.each(windowEntries)("$shortcut does what $label does", ({ shortcut, command }) => {
    const state: FakeState = { bottomTab: "terminal", bottomCollapsed: true };
    const menu = fakeWorkbench(state);
    runMenuCommand(command, menu.ops);
    expect(typeKeys(keysOf(shortcut!), state).calls).toEqual(menu.calls);
  });
});

describe("keys typed into a terminal view", () => {
  it("never run, save, close, toggle the explorer or open a folder", () => {
    const keys = [ctrl("Enter"), { key: "F5" }, ctrl("s"), meta("s"), ctrl("w"), ctrl("b"), ctrl("k"), ctrl("o")];
    expect(typeKeys(keys, {}, "terminal")).toEqual({ calls: [], prevented: keys.map(() => false) });
  });

  it("still reach the panel, terminal, split and print keys", () => {
    const keys = [ctrl("j"), ctrl("`"), backslash(), ctrl("p")];
    expect(typeKeys(keys, {}, "terminal")).toEqual({
      calls: [
        "bottomCollapsed=true",
        "bottomTab=terminal",
        "bottomCollapsed=false",
        "terminalFocusToken+1",
        "splitEditor vertical",
        "print",
      ],
      prevented: [true, true, true, true],
    });
  });
});

describe("the shortcut listener", () => {
  it("acts on the latest operations and leaves the window when unmounted", () => {
    const first = fakeWorkbench({ activeFile: null });
    const second = fakeWorkbench();
    const hook = renderHook(({ ops }) => useShortcutKeys(ops), { initialProps: { ops: first.ops } });
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    hook.rerender({ ops: second.ops });
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    hook.unmount();
    expect(fireEvent.keyDown(window, { key: "s", ctrlKey: true })).toBe(true);
    expect([first.calls, second.calls]).toEqual([[], ["saveOpenFile main.py"]]);
  });

  it("passes over a key-down that carries no key", () => {
    const workbench = fakeWorkbench();
    const keyless = new Event("keydown") as unknown as ShortcutKeyEvent;
    expect([handleShortcutKey(keyless, workbench.ops, newShortcutState()), workbench.calls]).toEqual([false, []]);
  });
});
