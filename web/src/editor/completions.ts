// Suggestions in the code editor: the ready-made blocks of each language, the Python library items that the
// native completion helper finds with the user's own Python, and the facts about each Python file that the
// helper needs. The editor's own word-based source stands below these (it is asked only when they offer
// nothing that may be shown).
import {
  languages,
  Uri,
  type CancellationToken,
  type IPosition,
  type IRange,
} from "monaco-editor/editor/editor.api.js";
import type { PythonCompletionRequest, PythonCompletionResponse } from "../base/nativeRecords";
import { pythonCompletions } from "../host/completions";
import { getSettings } from "../services/settings";
import { javaSnippets, pythonSnippets, type EditorSnippet } from "./snippets";

/**
 * The address of a file's editor model. The key goes in whole as the address's path, never parsed, so
 * escapes, "#" and "?" in a name stay part of it: "a b.py" and "a%20b.py" are two models.
 */
export function fileModelUri(key: string): Uri {
  return Uri.from({ scheme: "tavelorn", authority: "file", path: `/${key}` });
}

export interface PythonCompletionContext {
  fileName: string;
  pythonPath: string | null;
  /** The local folder, for a file of the local folder; null for other files. */
  workspaceRoot: string | null;
  relativePath: string | null;
}

/** What the providers read of a model. */
export interface CompletionModel {
  readonly uri: { toString(): string };
  getValue(): string;
  getLineContent(lineNumber: number): string;
  getWordUntilPosition(position: IPosition): { startColumn: number; endColumn: number };
}

const contexts = new Map<string, PythonCompletionContext>();
const holders = new Map<string, number>();
let requestCounter = 0;
let lastEngine: string | null = null;
let providersRegistered = false;

/** Libraries are asked this long after the editor asks, so that a burst of keystrokes sends one request. */
export const libraryRequestDelayMs = 120;
/** The helper answers at most this many items, so a reply this long may have left the wanted ones out. */
export const libraryReplyLimit = 200;

export function registerCompletionContext(key: string, context: PythonCompletionContext): void {
  const uri = fileModelUri(key).toString();
  contexts.set(uri, context);
  holders.set(uri, (holders.get(uri) ?? 0) + 1);
}

/** One holder fewer; the context goes with its last holder. */
export function releaseCompletionContext(key: string): void {
  const uri = fileModelUri(key).toString();
  const left = (holders.get(uri) ?? 1) - 1;
  if (left > 0) {
    holders.set(uri, left);
  } else {
    holders.delete(uri);
    contexts.delete(uri);
  }
}

export const completionContextOf = (key: string): PythonCompletionContext | null =>
  contexts.get(fileModelUri(key).toString()) ?? null;

/** Asks the native helper; the engine of every reply is remembered, also of one no longer wanted. */
export async function requestPythonCompletions(request: PythonCompletionRequest): Promise<PythonCompletionResponse> {
  const reply = await pythonCompletions(request);
  lastEngine = reply.engine;
  return reply;
}

/** The engine of the latest reply, or null before any. */
export const lastCompletionEngine = (): string | null => lastEngine;

const { CompletionItemKind, CompletionItemInsertTextRule } = languages;

export function pythonItemKind(kind: string): languages.CompletionItemKind {
  switch (kind) {
    case "class":
      return CompletionItemKind.Class;
    case "function":
      return CompletionItemKind.Function;
    case "module":
      return CompletionItemKind.Module;
    case "property":
      return CompletionItemKind.Property;
    case "keyword":
      return CompletionItemKind.Keyword;
    case "param":
    case "statement":
    case "instance":
      return CompletionItemKind.Variable;
    default:
      return CompletionItemKind.Text;
  }
}

/** False at a member name (after "." and maybe a partial name; also after a decimal point) and on import lines. */
export function snippetsAllowedAt(model: Pick<CompletionModel, "getLineContent">, position: IPosition): boolean {
  const before = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
  if (/\.\s*[A-Za-z0-9_]*$/.test(before)) return false;
  return !/^\s*(?:import|from)\s/.test(before);
}

/**
 * Whether the cursor stands in a comment: after a "#" that no string literal of its line holds (only the
 * cursor's line is read). A full stop in a comment ends a sentence, where the helper, reading on as if it were
 * code, would offer keywords.
 */
export function inPythonComment(model: Pick<CompletionModel, "getLineContent">, position: IPosition): boolean {
  const before = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
  let quote = ""; // the quotes that end the string the scan is in, if any
  for (let at = 0; at < before.length; at++) {
    const char = before[at]!;
    if (quote) {
      if (char === "\\") at++;
      else if (before.startsWith(quote, at)) {
        at += quote.length - 1;
        quote = "";
      }
    } else if (char === "#") return true;
    else if (char === "'" || char === '"') {
      quote = before.startsWith(char.repeat(3), at) ? char.repeat(3) : char;
      at += quote.length - 1;
    }
  }
  return false;
}

/** The part of the word before the cursor, which an accepted item replaces. */
function typedWordRange(model: CompletionModel, position: IPosition): IRange {
  const word = model.getWordUntilPosition(position);
  return {
    startLineNumber: position.lineNumber,
    startColumn: word.startColumn,
    endLineNumber: position.lineNumber,
    endColumn: position.column,
  };
}

const noItems = (): languages.CompletionList => ({ suggestions: [] });
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The items of a library reply, or an error when the reply is not what the helper promises. */
function libraryItems(reply: PythonCompletionResponse, range: IRange): languages.CompletionItem[] {
  if (!Array.isArray(reply.items)) throw new Error("completion reply without items");
  return reply.items.map((item) => {
    if (typeof item?.label !== "string" || typeof item.insertText !== "string") {
      throw new Error("completion item without a label or a text");
    }
    return {
      label: item.label,
      ...(typeof item.detail === "string" ? { detail: item.detail } : {}),
      kind: pythonItemKind(typeof item.kind === "string" ? item.kind : ""),
      insertText: item.insertText,
      range,
    };
  });
}

/** The library items at the cursor: only the newest of a burst of requests reaches the helper. */
export async function providePythonLibraryItems(
  model: CompletionModel,
  position: IPosition,
  token: Pick<CancellationToken, "isCancellationRequested">,
): Promise<languages.CompletionList> {
  const { completion } = getSettings();
  if (!completion.enabled || !completion.library) return noItems();
  const context = contexts.get(model.uri.toString());
  if (!context || inPythonComment(model, position)) return noItems();
  const request = ++requestCounter;
  const superseded = () => token.isCancellationRequested || request !== requestCounter;
  await wait(libraryRequestDelayMs);
  if (superseded()) return noItems();
  try {
    const reply = await requestPythonCompletions({
      source: model.getValue(),
      line: position.lineNumber,
      column: position.column - 1,
      fileName: context.fileName,
      pythonPath: context.pythonPath,
      workspaceRoot: context.workspaceRoot,
      relativePath: context.relativePath,
    });
    if (superseded()) return noItems();
    const suggestions = libraryItems(reply, typedWordRange(model, position));
    // A cut list is asked for again as the word grows ("os." lists the first 200 names; "os.pa" needs "path").
    return suggestions.length >= libraryReplyLimit ? { suggestions, incomplete: true } : { suggestions };
  } catch {
    return noItems();
  }
}

/** Every row of a snippet table where snippets fit; the editor filters them by the word typed so far. */
export function provideSnippetItems(
  table: readonly EditorSnippet[],
  model: CompletionModel,
  position: IPosition,
): languages.CompletionList {
  const { completion } = getSettings();
  if (!completion.enabled || !completion.snippets || !snippetsAllowedAt(model, position)) return noItems();
  const range = typedWordRange(model, position);
  return {
    suggestions: table.map((row) => ({
      label: row.label,
      detail: row.detail,
      ...(row.documentation ? { documentation: row.documentation } : {}),
      kind: CompletionItemKind.Snippet,
      insertText: row.insertText,
      insertTextRules: CompletionItemInsertTextRule.InsertAsSnippet,
      range,
    })),
  };
}

export function registerSnippetProvider(language: string, table: readonly EditorSnippet[]): void {
  languages.registerCompletionItemProvider(language, {
    provideCompletionItems: (model, position) => provideSnippetItems(table, model, position),
  });
}

export function registerPythonLibraryProvider(): void {
  languages.registerCompletionItemProvider("python", {
    triggerCharacters: ["."],
    provideCompletionItems: (model, position, _context, token) => providePythonLibraryItems(model, position, token),
  });
}

/** Registers the providers once per page. */
export function registerCompletionProviders(): void {
  if (providersRegistered) return;
  providersRegistered = true;
  registerSnippetProvider("python", pythonSnippets);
  registerSnippetProvider("java", javaSnippets);
  registerPythonLibraryProvider();
}
