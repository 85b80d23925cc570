import { afterEach, describe, expect, it } from "vitest";
import { keepKeysOffTerminals } from "./keysAfterShow";

function page() {
  document.body.innerHTML = `
    <div class="side-panel"><div id="row" role="treeitem" tabindex="-1"></div></div>
    <input id="search" />
    <div class="editor-main">
      <div class="tab-strip"><button id="tab" role="tab">a.py</button></div>
      <textarea id="editor"></textarea>
    </div>
    <section class="card bottom-panel"><div class="terminal-host"><textarea id="terminal"></textarea></div></section>`;
  const get = (id: string) => document.getElementById(id) as HTMLElement;
  return {
    row: get("row"),
    search: get("search"),
    terminal: get("terminal"),
    editor: get("editor"),
    tab: get("tab"),
  };
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("keys after a file is shown", () => {
  it.each([
    {
      name: "the terminal that took the keys from the clicked explorer row gives them back",
      before: "row",
      now: "terminal",
      editorReady: true,
      expected: "row",
    },
    {
      name: "keys that were in the terminal (a tab or menu was used) go to the editor",
      before: "terminal",
      now: "terminal",
      editorReady: true,
      expected: "editor",
    },
    {
      name: "keys on the tab that was pressed go to the editor",
      before: "terminal",
      now: "tab",
      editorReady: true,
      expected: "editor",
    },
    {
      name: "keys left nowhere go to the editor",
      before: null,
      now: null,
      editorReady: true,
      expected: "editor",
    },
    {
      name: "without an editor the terminal lets the keys go",
      before: "terminal",
      now: "terminal",
      editorReady: false,
      expected: "body",
    },
    {
      name: "keys elsewhere stay where they are",
      before: "row",
      now: "search",
      editorReady: true,
      expected: "search",
    },
  ] as const)("$name", ({ before, now, editorReady, expected }) => {
    const elements = page();
    const editor = { focus: () => elements.editor.focus() };
    if (now) elements[now].focus();
    keepKeysOffTerminals(before ? elements[before] : null, editorReady ? editor : null);
    const active = document.activeElement === document.body ? "body" : document.activeElement?.id;
    expect(active).toBe(expected);
  });
});
