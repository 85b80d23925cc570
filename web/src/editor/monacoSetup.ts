// The code-editor component as this interface uses it: its core, the editing features the editor offers
// (with go to line, Ctrl+G, and the command list, F1), the Python and Java languages and nothing else. Its
// one background worker is a built asset of ours (the page policy admits no eval, no WebAssembly and no
// script from elsewhere).
import "monaco-editor/editor/contrib/bracketMatching/browser/bracketMatching.js";
import "monaco-editor/editor/contrib/caretOperations/browser/caretOperations.js";
import "monaco-editor/editor/contrib/caretOperations/browser/transpose.js";
import "monaco-editor/editor/contrib/clipboard/browser/clipboard.js";
import "monaco-editor/editor/contrib/comment/browser/comment.js";
import "monaco-editor/editor/contrib/contextmenu/browser/contextmenu.js";
import "monaco-editor/editor/contrib/cursorUndo/browser/cursorUndo.js";
import "monaco-editor/editor/contrib/dnd/browser/dnd.js";
import "monaco-editor/editor/contrib/find/browser/findController.js";
import "monaco-editor/editor/contrib/folding/browser/folding.js";
import "monaco-editor/editor/contrib/gotoError/browser/gotoError.js";
import "monaco-editor/editor/contrib/hover/browser/hoverContribution.js";
import "monaco-editor/editor/contrib/indentation/browser/indentation.js";
import "monaco-editor/editor/contrib/linesOperations/browser/linesOperations.js";
import "monaco-editor/editor/contrib/multicursor/browser/multicursor.js";
import "monaco-editor/editor/contrib/readOnlyMessage/browser/contribution.js";
import "monaco-editor/editor/contrib/smartSelect/browser/smartSelect.js";
import "monaco-editor/editor/contrib/snippet/browser/snippetController2.js";
import "monaco-editor/editor/contrib/suggest/browser/suggestController.js";
import "monaco-editor/editor/contrib/wordHighlighter/browser/wordHighlighter.js";
import "monaco-editor/editor/contrib/wordOperations/browser/wordOperations.js";
import "monaco-editor/features/codicon/register.js";
import "monaco-editor/features/gotoLine/register.js";
import "monaco-editor/features/quickCommand/register.js";
import "monaco-editor/languages/definitions/java/register.js";
import "monaco-editor/languages/definitions/python/register.js";
import { FindWidget } from "monaco-editor/editor/contrib/find/browser/findWidget.js";
import { editor, KeyCode, KeyMod } from "monaco-editor/editor/editor.api.js";
import EditorWorker from "monaco-editor/editor/editor.worker.js?worker";
import { editorThemeData, editorThemeName } from "./editorTheme";

// Every worker the component asks for, whatever it is for, is the generic editor worker.
globalThis.MonacoEnvironment = { getWorker: () => new EditorWorker() };

const rememberedTabIndex = "tavelornTabIndex";

type FindPanel = { _domNode?: HTMLElement | null; _isVisible?: boolean } | null;

function findPanelControls(panel: FindPanel): HTMLElement[] {
  const root = panel?._domNode;
  if (!root) return [];
  return [...root.querySelectorAll<HTMLElement>('input, textarea, [tabindex], [role="button"], [role="checkbox"]')];
}

/** Each control's tab index, kept until the panel is shown again (a kept one is not replaced). */
function rememberTabIndexes(panel: FindPanel): void {
  for (const control of findPanelControls(panel)) {
    if (control.dataset[rememberedTabIndex] === undefined) {
      control.dataset[rememberedTabIndex] = control.getAttribute("tabindex") ?? "";
    }
  }
}

/**
 * Keeps a hidden find panel out of the keyboard's tab order: hiding remembers each control's tab index
 * and takes it out of the order, showing gives the remembered one back.
 */
export function setFindPanelTabbable(panel: FindPanel, shown: boolean): void {
  if (!shown) rememberTabIndexes(panel);
  for (const control of findPanelControls(panel)) {
    if (!shown) {
      control.tabIndex = -1;
      continue;
    }
    const remembered = control.dataset[rememberedTabIndex];
    if (remembered === undefined) continue;
    if (remembered === "") control.removeAttribute("tabindex");
    else control.tabIndex = Number(remembered);
    delete control.dataset[rememberedTabIndex];
  }
}

// Hiding the panel disables its buttons, which takes them out of the tab order by itself; their tab
// indexes are remembered while the panel is still shown, or showing it again would keep them out.
type PanelStep = (this: FindWidget & { _isVisible?: boolean }, ...args: unknown[]) => void;
const tabOrderMark = Symbol.for("tavelorn.findPanelTabOrder");
const findPanelType = FindWidget as unknown as Record<symbol, boolean> & {
  prototype: { _reveal: PanelStep; _hide: PanelStep };
};
if (!findPanelType[tabOrderMark]) {
  const reveal = findPanelType.prototype._reveal;
  const hide = findPanelType.prototype._hide;
  findPanelType.prototype._reveal = function (...args: unknown[]) {
    reveal.apply(this, args);
    setFindPanelTabbable(this, true);
  };
  findPanelType.prototype._hide = function (...args: unknown[]) {
    if (this._isVisible) rememberTabIndexes(this);
    hide.apply(this, args);
    setFindPanelTabbable(this, false);
  };
  findPanelType[tabOrderMark] = true;
}

let themesDefined = false;

/** Defines "tavelorn-dark" and "tavelorn-light" once per page. */
export function defineEditorThemes(): void {
  if (themesDefined) return;
  themesDefined = true;
  for (const theme of ["dark", "light"] as const) editor.defineTheme(editorThemeName(theme), editorThemeData(theme));
}

/**
 * Ctrl+Enter is the workbench's run key, from the editor too: the editor's own insert-line-below leaves it
 * (the key then reaches the window) and moves to Shift+Enter, beside Ctrl+Shift+Enter for the line above.
 */
export const editorKeyRules: editor.IKeybindingRule[] = [
  { keybinding: KeyMod.CtrlCmd | KeyCode.Enter, command: "-editor.action.insertLineAfter" },
  {
    keybinding: KeyMod.Shift | KeyCode.Enter,
    command: "editor.action.insertLineAfter",
    // An open suggestion list keeps Shift+Enter for its own choice.
    when: "editorTextFocus && !editorReadonly && !suggestWidgetVisible",
  },
];

let keysDefined = false;

/** Applies `editorKeyRules` once per page. */
export function defineEditorKeys(): void {
  if (keysDefined) return;
  keysDefined = true;
  editor.addKeybindingRules(editorKeyRules);
}
