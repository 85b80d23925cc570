// One editor model per open file, shared by every editor that shows the file and ended only when the
// workbench lets the file go. Text the interface writes into a model is marked on that model, so no editor
// reports it back as an edit of the user's.
import { editor } from "monaco-editor/editor/editor.api.js";
import type { Settings } from "../services/settings";
import { fileModelUri, releaseCompletionContext } from "./completions";
import { modelOptionsFromSettings } from "./editorOptions";

export type FileModel = editor.ITextModel;

const ownWrites = new WeakMap<FileModel, number>();

/**
 * The texts the workbench has had of each model, oldest first: the one it gave the model, then each it
 * read from it since. Typing runs ahead of them; a text from the workbench that is one of them is the
 * workbench catching up (the model holds that text or newer typing), any other is a change from outside.
 */
const knownTexts = new WeakMap<FileModel, string[]>();

/** Reads a model's text for the workbench, which will have that text from now on. */
export function readModelText(model: FileModel): string {
  const text = model.getValue();
  const known = knownTexts.get(model);
  if (!known) knownTexts.set(model, [text]);
  else if (known[known.length - 1] !== text) known.push(text);
  return text;
}

/**
 * Brings a model to a text from the workbench: a text it had already changes nothing (and the older
 * ones are forgotten); any other replaces the model's text.
 */
export function receiveWorkbenchText(model: FileModel, text: string): void {
  const known = knownTexts.get(model) ?? [];
  const at = known.lastIndexOf(text);
  if (at !== -1) {
    known.splice(0, at);
    return;
  }
  showOutsideText(model, text);
}

/** Brings a model to a text from outside (another program's, on disk) whatever texts it had before. */
function showOutsideText(model: FileModel, text: string): void {
  knownTexts.set(model, [text]);
  if (model.getValue() !== text) replaceModelText(model, text);
}

/** Shows a file's text taken from disk in its model, if it has one, over any typing the model holds. */
export function takeFileText(key: string, text: string): void {
  const model = fileModel(key);
  if (model) showOutsideText(model, text);
}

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
  knownTexts.set(model, [text]);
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
