// The typing benchmarks' anchor: the interface's own build of the code editor (its setup, languages,
// theme and options at their defaults), alone on a page, showing the file the page is given.
//
// The page's address may say where the editor goes and in which font, so that the desktop benchmark's
// anchor has the program's editor: "#box=LEFT,TOP,WIDTH,HEIGHT" (pixels; the whole page otherwise) and
// "mono=FAMILY" (the installed monospace family the desktop program names first), joined by "&".
import { editor } from "monaco-editor/editor/editor.api.js";
import { withInstalledMono } from "../../web/src/base/fonts";
import { editorOptionsFromSettings, fixedEditorOptions } from "../../web/src/editor/editorOptions";
import { editorThemeName } from "../../web/src/editor/editorTheme";
import { defineEditorThemes } from "../../web/src/editor/monacoSetup";
import { defaultSettings } from "../../web/src/services/settings";
import { currentTheme } from "../../web/src/services/theme";

declare global {
  interface Window {
    __editorShown?: boolean;
  }
}

const asked = new URLSearchParams(location.hash.slice(1));
const host = document.getElementById("editor")!;
const box = asked.get("box")?.split(",").map(Number);
if (box?.length === 4 && box.every((value) => Number.isFinite(value) && value >= 0)) {
  const [left, top, width, height] = box;
  Object.assign(host.style, {
    inset: "auto",
    left: `${left}px`,
    top: `${top}px`,
    width: `${width}px`,
    height: `${height}px`,
  });
}
const mono = asked.get("mono");
if (mono) document.documentElement.style.setProperty("--installed-mono", JSON.stringify(mono));

defineEditorThemes();
const text = await (await fetch("long.py")).text();
editor.create(host, {
  ...fixedEditorOptions,
  fontFamily: withInstalledMono(fixedEditorOptions.fontFamily!),
  ...editorOptionsFromSettings(defaultSettings),
  // The theme the interface takes on a first start: the system's preference.
  theme: editorThemeName(currentTheme()),
  model: editor.createModel(text, "python"),
});
window.__editorShown = true;
