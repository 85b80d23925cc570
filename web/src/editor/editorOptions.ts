// The code editor's options: those fixed when an editor is made, and those that follow the user's settings.
import type { editor } from "monaco-editor/editor/editor.api.js";
import type { Settings } from "../services/settings";

/**
 * Whether the page is drawn with the CPU (the desktop program marks its root so where the computer's only
 * OpenGL is a software one). There a fading cursor would repaint the editor at every frame of its fade for
 * seconds after each key; a blinking one repaints once a phase.
 */
export const drawnWithCpu = (root: HTMLElement | undefined = globalThis.document?.documentElement) =>
  root?.dataset.drawing === "cpu";

/** The cursor's blink while it blinks: a fade costs a repaint at every frame of it where the CPU draws. */
const blinkingCursor = drawnWithCpu() ? "blink" : "smooth";

export const fixedEditorOptions: editor.IStandaloneEditorConstructionOptions = {
  automaticLayout: true,
  fontFamily: '"Cascadia Code", "JetBrains Mono", Consolas, monospace',
  lineHeight: 21,
  padding: { top: 14, bottom: 20 },
  scrollBeyondLastLine: false,
  smoothScrolling: true,
  renderLineHighlight: "all",
  cursorBlinking: blinkingCursor,
  roundedSelection: false,
  guides: { indentation: true, bracketPairs: false },
  scrollbar: { verticalScrollbarSize: 10, horizontalScrollbarSize: 10 },
};

/** How the cursor is drawn while it blinks, and steady while it rests (see restingCursor). */
export const cursorBlinking = (blinking: boolean) => (blinking ? blinkingCursor : "solid");

/** The options that follow the settings; every completion option is off while completions are off. */
export function editorOptionsFromSettings({
  editor: look,
  completion,
}: Settings): editor.IEditorOptions & editor.IGlobalEditorOptions {
  const on = (flag: boolean) => completion.enabled && flag;
  const snippets = on(completion.snippets);
  return {
    fontSize: look.fontSize,
    detectIndentation: false,
    wordWrap: look.wordWrap ? "on" : "off",
    lineNumbers: look.lineNumbers ? "on" : "off",
    minimap: { enabled: look.minimap, renderCharacters: false },
    bracketPairColorization: { enabled: look.bracketPairColorization },
    renderWhitespace: look.renderWhitespace ? "all" : "none",
    quickSuggestions: on(completion.triggerOnType) ? { other: "on", comments: "off", strings: "off" } : false,
    suggestOnTriggerCharacters: on(completion.triggerOnDot),
    wordBasedSuggestions: on(completion.wordBased) ? "currentDocument" : "off",
    snippetSuggestions: snippets ? (completion.snippetsFirst ? "top" : "bottom") : "none",
    tabCompletion: on(completion.acceptOnTab) ? "on" : "off",
    acceptSuggestionOnEnter: on(completion.acceptOnEnter) ? "smart" : "off",
    suggest: { showWords: on(completion.wordBased) },
  };
}

/** Indentation of every file model: tab size, and whether Tab inserts spaces. */
export function modelOptionsFromSettings({ editor: look }: Settings): editor.ITextModelUpdateOptions {
  return { tabSize: look.tabSize, insertSpaces: look.insertSpaces };
}
