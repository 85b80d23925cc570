// One editor model per open file, shared by every editor that shows the file and ended only when the
// workbench lets the file go. Text the interface writes into a model is marked on that model, so no editor
// reports it back as an edit of the user's.
import { editor } from "monaco-editor/editor/editor.api.js";
import type { Settings } from "../services/settings";
import { fileModelUri, releaseCompletionContext } from "./completions";
import { modelOptionsFromSettings } from "./editorOptions";

export type FileModel = editor.ITextModel;

const ownWrites = new WeakMap<FileModel, number>();

/** Runs a write of our own into a model; its change events are not the user's. */
export function writeOwnChange(model: FileModel, write: () => void): void {
  ownWrites.set(model, (ownWrites.get(model) ?? 0) + 1);
  try {
    write();
  } finally {
    const left = (ownWrites.get(model) ?? 1) - 1;
    if (left > 0) ownWrites.set(model, left);
    else ownWrites.delete(model);
  }
}

export const isOwnChange = (model: FileModel): boolean => ownWrites.has(model);

/** Replaces a model's text as one undoable edit, keeping the history before it. */
export function replaceModelText(model: FileModel, text: string): void {
  writeOwnChange(model, () => {
    model.pushStackElement();
    model.pushEditOperations([], [{ range: model.getFullModelRange(), text }], () => null);
    model.pushStackElement();
  });
}

export const fileModel = (key: string): FileModel | null => editor.getModel(fileModelUri(key));

export function createFileModel(key: string, text: string, language: string, settings: Settings): FileModel {
  const model = editor.createModel(text, language === "java" ? "java" : "python", fileModelUri(key));
  model.updateOptions(modelOptionsFromSettings(settings));
  return model;
}

/** The indentation of the settings, on every model of the page, shown or not. */
export function applyModelOptions(settings: Settings): void {
  const options = modelOptionsFromSettings(settings);
  for (const model of editor.getModels()) model.updateOptions(options);
}

/** Ends a file's model (its text, history and markers) and its completion context. */
export function disposeFileModel(key: string): void {
  releaseCompletionContext(key);
  fileModel(key)?.dispose();
}
