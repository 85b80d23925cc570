// The text-editing surface of an editor group: one editor instance that shows one open file at a time
// through the file's own model, reports edits upwards (the text is read only when the owner asks for it),
// takes texts from outside without echoing them, underlines syntax problems, moves the cursor on request and reports where it is.
import { useEffect, useLayoutEffect, useRef } from "react";
import { editor, MarkerSeverity } from "monaco-editor/editor/editor.api.js";
import { withInstalledMono } from "../base/fonts";
import { getSettings, subscribeSettings } from "../services/settings";
import { currentTheme, subscribeTheme } from "../services/theme";
import { restingCursor } from "../ui/restingCursor";
import { registerCompletionContext, registerCompletionProviders, releaseCompletionContext } from "./completions";
import { cursorBlinking, editorOptionsFromSettings, fixedEditorOptions } from "./editorOptions";
import { editorThemeName } from "./editorTheme";
import { defineEditorKeys, defineEditorThemes } from "./monacoSetup";
import {
  applyModelOptions,
  createFileModel,
  fileModel,
  isOwnChange,
  readModelText,
  receiveWorkbenchText,
  writeOwnChange,
} from "./models";
import type { Problem } from "./syntaxCheck";

export type CodeEditorInstance = editor.IStandaloneCodeEditor;

export interface CursorPosition {
  line: number;
  /** 1-based, in UTF-16 code units. */
  column: number;
}

/** A request to move the cursor; a new `nonce` asks again for the same place. */
export interface RevealRequest {
  line: number;
  column: number;
  nonce: number;
}

export interface CodeEditorProps {
  fileKey: string;
  fileName: string;
  language: "python" | "java";
  pythonPath: string | null;
  localFile: { root: string; relative: string } | null;
  value: string;
  problems: readonly Problem[];
  revealAt: RevealRequest | null;
  readOnly: boolean;
  /** An edit of the user's; `read` gives the model's whole text when the owner needs it, not per key. */
  onChange: (read: () => string) => void;
  onCursorMove: (position: CursorPosition) => void;
  onReady: (instance: CodeEditorInstance) => void;
}

/** The owner of the syntax problems' markers. */
const markerOwner = "tavelorn";

export function CodeEditor(props: CodeEditorProps) {
  const { fileKey, fileName, language, pythonPath, localFile, value, problems, revealAt, readOnly } = props;
  const root = localFile?.root ?? null;
  const relative = localFile?.relative ?? null;

  const host = useRef<HTMLDivElement>(null);
  const instance = useRef<CodeEditorInstance | null>(null);
  const callbacks = useRef(props);
  const latestValue = useRef(value);

  // The listeners always call the newest callbacks; new ones never make a new editor.
  useLayoutEffect(() => {
    callbacks.current = props;
    latestValue.current = value;
  });

  // Completion context of a Python file, held while this editor shows it.
  useEffect(() => {
    if (language !== "python") {
      releaseCompletionContext(fileKey);
      return;
    }
    registerCompletionContext(fileKey, { fileName, pythonPath, workspaceRoot: root, relativePath: relative });
    return () => releaseCompletionContext(fileKey);
  }, [fileKey, fileName, language, root, relative, pythonPath]);

  // The editor instance, for the life of the component.
  useEffect(() => {
    const element = host.current;
    if (!element) return;
    defineEditorThemes();
    defineEditorKeys();
    registerCompletionProviders();
    const created = editor.create(element, {
      ...fixedEditorOptions,
      fontFamily: withInstalledMono(fixedEditorOptions.fontFamily!),
      ...editorOptionsFromSettings(getSettings()),
      theme: editorThemeName(currentTheme()),
      model: null,
    });
    instance.current = created;
    callbacks.current.onReady(created);
    const stopTheme = subscribeTheme((theme) => editor.setTheme(editorThemeName(theme)));
    const stopSettings = subscribeSettings((settings) => {
      created.updateOptions(editorOptionsFromSettings(settings));
      applyModelOptions(settings);
    });
    const contentListener = created.onDidChangeModelContent(() => {
      const model = created.getModel();
      if (!model || isOwnChange(model)) return;
      callbacks.current.onChange(() => readModelText(model));
    });
    const cursorListener = created.onDidChangeCursorPosition(({ position }) =>
      callbacks.current.onCursorMove({ line: position.lineNumber, column: position.column }),
    );
    const stopResting = restingCursor(element, (blinking) =>
      created.updateOptions({ cursorBlinking: cursorBlinking(blinking) }),
    );
    return () => {
      stopResting();
      stopTheme();
      stopSettings();
      contentListener.dispose();
      cursorListener.dispose();
      created.dispose();
      instance.current = null;
    };
  }, []);

  // The file's model: made on first sight, brought up to the workbench's text, and attached.
  useEffect(() => {
    const shown = instance.current;
    if (!shown) return;
    const text = latestValue.current;
    let model = fileModel(fileKey);
    if (!model) {
      model = createFileModel(fileKey, text, language, getSettings());
    } else {
      receiveWorkbenchText(model, text);
    }
    if (shown.getModel() !== model) writeOwnChange(model, () => shown.setModel(model));
    shown.updateOptions({ readOnly });
  }, [fileKey, language, readOnly]);

  // A text from outside replaces the model's; the workbench's copy of typed text changes nothing.
  useEffect(() => {
    const model = instance.current?.getModel();
    if (model) receiveWorkbenchText(model, value);
  }, [value]);

  // Syntax problems, as markers of the shown model; a model switched out keeps the markers it last got.
  useEffect(() => {
    const model = instance.current?.getModel();
    if (!model) return;
    editor.setModelMarkers(
      model,
      markerOwner,
      problems.map((problem) => ({
        severity: problem.severity === "warning" ? MarkerSeverity.Warning : MarkerSeverity.Error,
        message: problem.message,
        startLineNumber: problem.line,
        startColumn: problem.column,
        endLineNumber: problem.endLine,
        endColumn: problem.endColumn,
      })),
    );
  }, [problems]);

  // A cursor request: every new record moves the cursor, to the middle of the view, and takes the focus.
  useEffect(() => {
    const shown = instance.current;
    if (!revealAt || !shown) return;
    const position = { lineNumber: revealAt.line, column: revealAt.column };
    shown.setPosition(position);
    shown.revealPositionInCenter(position);
    shown.focus();
  }, [revealAt]);

  return <div ref={host} className="code-editor-host" />;
}
