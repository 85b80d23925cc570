// The typing benchmark's anchor: the interface's own build of the code editor (its setup, languages,
// theme and options at their defaults), alone on a page, showing the file the page is given.
import { editor } from "monaco-editor/editor/editor.api.js";
import { editorOptionsFromSettings, fixedEditorOptions } from "../../web/src/editor/editorOptions";
import { editorThemeName } from "../../web/src/editor/editorTheme";
import { defineEditorThemes } from "../../web/src/editor/monacoSetup";
import { defaultSettings } from "../../web/src/services/settings";

declare global {
  interface Window {
    __editorShown?: boolean;
  }
}

defineEditorThemes();
const text = await (await fetch("long.py")).text();
editor.create(document.getElementById("editor")!, {
  ...fixedEditorOptions,
  ...editorOptionsFromSettings(defaultSettings),
  theme: editorThemeName("dark"),
  model: editor.createModel(text, "python"),
});
window.__editorShown = true;
