import { URI } from "monaco-editor/base/common/uri.js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PythonCompletionResponse } from "../base/nativeRecords";
import { defaultSettings, type CompletionSettings } from "../services/settings";

// The editor component is stood in for by its address type and item kinds named by themselves; the native
// helper and the settings by fakes.
vi.mock("monaco-editor/editor/editor.api.js", () => {
  const named = new Proxy({}, { get: (_, name) => name });
  return {
    Uri: URI,
    languages: {
      CompletionItemKind: named,
      CompletionItemInsertTextRule: named,
      registerCompletionItemProvider: vi.fn(),
    },
  };
});
const native = vi.hoisted(() => ({ pythonCompletions: vi.fn() }));
vi.mock("../host/completions", () => native);
const settings = vi.hoisted(() => ({ completion: {} as CompletionSettings }));
vi.mock("../services/settings", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../services/settings")>()),
  getSettings: () => ({ ...defaultSettings, completion: settings.completion }),
}));

const {
  completionContextOf,
  fileModelUri,
  inPythonComment,
  lastCompletionEngine,
  providePythonLibraryItems,
  provideSnippetItems,
  pythonItemKind,
  registerCompletionContext,
  releaseCompletionContext,
  snippetsAllowedAt,
} = await import("./completions");
const { javaSnippets, pythonSnippets } = await import("./snippets");

/** A model of one file's text, with words as the editor finds them in Python. */
function model(key: string, text: string) {
  const lines = text.split("\n");
  return {
    uri: fileModelUri(key),
    getValue: () => text,
    getLineContent: (line: number) => lines[line - 1] ?? "",
    getWordUntilPosition: ({ lineNumber, column }: { lineNumber: number; column: number }) => {
      const before = (lines[lineNumber - 1] ?? "").slice(0, column - 1);
      const word = /[A-Za-z0-9_]*$/.exec(before)![0];
      return { startColumn: column - word.length, endColumn: column };
    },
  };
}

const at = (lineNumber: number, column: number) => ({ lineNumber, column });
const live = () => ({ isCancellationRequested: false });
const reply = (engine: string, ...labels: string[]): PythonCompletionResponse => ({
  engine,
  items: labels.map((label) => ({ label, insertText: label, detail: `about ${label}`, kind: "function" })),
});
const labels = (list: { suggestions: { label: unknown }[] }) => list.suggestions.map(({ label }) => label);

const context = { fileName: "main.py", pythonPath: "/usr/bin/python3", workspaceRoot: null, relativePath: null };

beforeEach(() => {
  settings.completion = { ...defaultSettings.completion };
  native.pythonCompletions.mockReset();
});

describe("model addresses", () => {
  it.each([
    ["local:/w:a b.py", "local:/w:a%20b.py"],
    ["local:/w:a#b.py", "local:/w:a#c.py"],
    ["local:/w:a?b.py", "local:/w:a?c.py"],
    ["local:/w:a.py", "local:/w:A.py"],
    ["local:/w:x:1", "project:/w:x:1"],
  ])("keeps %j and %j apart", (first, second) => {
    expect(fileModelUri(first).toString()).not.toBe(fileModelUri(second).toString());
  });

  it.each(["local:/home/ana/my code:src/a b.py", "local:C:\\work:src/a%20b.py", "project:p#1:n?2", "assignment:42"])(
    "names the whole key %j in the address",
    (key) => {
      const uri = fileModelUri(key);
      expect([uri.scheme, uri.authority, uri.path]).toEqual(["tavelorn", "file", `/${key}`]);
      expect(URI.parse(uri.toString()).toString()).toBe(uri.toString());
    },
  );
});

describe("completion contexts", () => {
  it("lives while a registration holds it", () => {
    const key = "local:/w:held.py";
    registerCompletionContext(key, context);
    registerCompletionContext(key, { ...context, fileName: "renamed.py" });
    expect(completionContextOf(key)?.fileName).toBe("renamed.py");
    releaseCompletionContext(key);
    expect(completionContextOf(key)?.fileName).toBe("renamed.py");
    releaseCompletionContext(key);
    expect(completionContextOf(key)).toBeNull();
    // Releasing what nobody holds changes nothing, and does not count against a later registration.
    releaseCompletionContext(key);
    registerCompletionContext(key, context);
    expect(completionContextOf(key)).toEqual(context);
    releaseCompletionContext(key);
    expect(completionContextOf(key)).toBeNull();
  });
});

describe("snippetsAllowedAt", () => {
  it.each([
    ["pri", true],
    ["    if x", true],
    ["", true],
    ["os.", false],
    ["os.pa", false],
    ["os.  pa", false],
    ["x = 3.1", false],
    ["System.out.", false],
    ["import ma", false],
    ["  from ma", false],
    ["from\tma", false],
    ["import", true],
    ["fromage", true],
    ["x = important", true],
  ])("at the end of %j is %s", (line, allowed) => {
    expect(snippetsAllowedAt(model("k", `${line}\nrest.of.line`), at(1, line.length + 1))).toBe(allowed);
  });

  it("looks only at the text before the cursor", () => {
    expect(snippetsAllowedAt(model("k", "pri os.path"), at(1, 4))).toBe(true);
  });
});

describe("inPythonComment", () => {
  it.each([
    ["x = 1  # the shapes, with their sides.", true],
    ["# a whole line", true],
    ["    #", true],
    ["x = 1", false],
    ["os.", false],
    ["s = '# not a comment'.", false],
    ['s = "# not a comment".', false],
    ['s = "say \\"#\\"" # but this is', true],
    ["s = 'it''s' # here", true],
    ['d = """ # held "" by the string """.', false],
    ["d = ''' # still open", false],
    ["d = '''held''' # a comment", true],
    ["s = r'\\' # still in the raw string: its backslash holds the quote", false],
  ])("at the end of %j is %s", (line, inComment) => {
    expect(inPythonComment(model("k", line), at(1, line.length + 1))).toBe(inComment);
  });

  it("looks only at the text before the cursor", () => {
    expect(inPythonComment(model("k", "x.y  # note"), at(1, 4))).toBe(false);
  });
});

it.each([
  ["class", "Class"],
  ["function", "Function"],
  ["module", "Module"],
  ["property", "Property"],
  ["keyword", "Keyword"],
  ["param", "Variable"],
  ["statement", "Variable"],
  ["instance", "Variable"],
  ["path", "Text"],
  ["", "Text"],
  ["Class", "Text"],
])("a library item of kind %j shows as %s", (kind, shown) => {
  expect(pythonItemKind(kind)).toBe(shown);
});

describe("the Python library provider", () => {
  const key = "local:/w:library.py";
  beforeEach(() => {
    vi.useFakeTimers();
    registerCompletionContext(key, context);
  });
  afterEach(() => {
    releaseCompletionContext(key);
    vi.useRealTimers();
  });

  it("asks the helper 120 ms after the editor, with the file's facts and the cursor as the helper counts it", async () => {
    native.pythonCompletions.mockResolvedValue(reply("jedi", "path", "pathsep"));
    const text = "import os\nx = 'é😀'; os.pa";
    const answer = providePythonLibraryItems(model(key, text), at(2, 17), live());
    await vi.advanceTimersByTimeAsync(119);
    expect(native.pythonCompletions).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(native.pythonCompletions).toHaveBeenCalledExactlyOnceWith({
      source: text,
      line: 2,
      column: 16,
      fileName: "main.py",
      pythonPath: "/usr/bin/python3",
      workspaceRoot: null,
      relativePath: null,
    });
    expect(await answer).toEqual({
      suggestions: ["path", "pathsep"].map((label) => ({
        label,
        detail: `about ${label}`,
        kind: "Function",
        insertText: label,
        range: { startLineNumber: 2, startColumn: 15, endLineNumber: 2, endColumn: 17 },
      })),
    });
    expect(lastCompletionEngine()).toBe("jedi");
  });

  it("counts a cursor at the start of the first line as line 1, column 0", async () => {
    native.pythonCompletions.mockResolvedValue(reply("jedi"));
    const answer = providePythonLibraryItems(model(key, "x"), at(1, 1), live());
    await vi.advanceTimersByTimeAsync(120);
    await answer;
    expect(native.pythonCompletions.mock.calls[0]![0]).toMatchObject({ line: 1, column: 0 });
  });

  it("sends only the newest of two requests 50 ms apart, also from two files", async () => {
    const other = "local:/w:other.py";
    registerCompletionContext(other, { ...context, fileName: "other.py" });
    native.pythonCompletions.mockResolvedValue(reply("introspect", "second"));
    const first = providePythonLibraryItems(model(key, "fir"), at(1, 4), live());
    await vi.advanceTimersByTimeAsync(50);
    const second = providePythonLibraryItems(model(other, "sec"), at(1, 4), live());
    await vi.advanceTimersByTimeAsync(120);
    expect(labels(await first)).toEqual([]);
    expect(labels(await second)).toEqual(["second"]);
    expect(native.pythonCompletions).toHaveBeenCalledExactlyOnceWith(expect.objectContaining({ fileName: "other.py" }));
    releaseCompletionContext(other);
  });

  it("drops a reply that a newer request overtook, but remembers its engine", async () => {
    let answerFirst: (value: PythonCompletionResponse) => void = () => undefined;
    native.pythonCompletions
      .mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)))
      .mockResolvedValueOnce(reply("jedi", "newer"));
    const first = providePythonLibraryItems(model(key, "a"), at(1, 2), live());
    await vi.advanceTimersByTimeAsync(120);
    const second = providePythonLibraryItems(model(key, "ab"), at(1, 3), live());
    await vi.advanceTimersByTimeAsync(120);
    expect(labels(await second)).toEqual(["newer"]);
    answerFirst(reply("unavailable", "older"));
    expect(labels(await first)).toEqual([]);
    expect(lastCompletionEngine()).toBe("unavailable");
  });

  it("answers nothing to a request the editor cancelled, before or while the helper works", async () => {
    native.pythonCompletions.mockResolvedValue(reply("jedi", "x"));
    const token = { isCancellationRequested: false };
    const before = providePythonLibraryItems(model(key, "x"), at(1, 2), token);
    token.isCancellationRequested = true;
    await vi.advanceTimersByTimeAsync(120);
    expect(labels(await before)).toEqual([]);
    expect(native.pythonCompletions).not.toHaveBeenCalled();

    const during = { isCancellationRequested: false };
    native.pythonCompletions.mockImplementationOnce(async () => {
      during.isCancellationRequested = true;
      return reply("jedi", "x");
    });
    const answer = providePythonLibraryItems(model(key, "x"), at(1, 2), during);
    await vi.advanceTimersByTimeAsync(120);
    expect(labels(await answer)).toEqual([]);
    expect(native.pythonCompletions).toHaveBeenCalledOnce();
  });

  it.each<[string, Partial<CompletionSettings>]>([
    ["completions are off", { enabled: false }],
    ["library items are off", { library: false }],
  ])("makes no request while %s, and the last engine stays", async (_, off) => {
    native.pythonCompletions.mockResolvedValue(reply("jedi", "x"));
    const answer = providePythonLibraryItems(model(key, "x"), at(1, 2), live());
    await vi.advanceTimersByTimeAsync(120);
    await answer;
    native.pythonCompletions.mockClear().mockResolvedValue(reply("introspect", "x"));
    settings.completion = { ...settings.completion, ...off };
    const refused = providePythonLibraryItems(model(key, "x"), at(1, 2), live());
    await vi.advanceTimersByTimeAsync(120);
    expect(labels(await refused)).toEqual([]);
    expect(native.pythonCompletions).not.toHaveBeenCalled();
    expect(lastCompletionEngine()).toBe("jedi");
  });

  it("makes no request at a full stop in a comment", async () => {
    const answer = providePythonLibraryItems(model(key, "total = 2  # with their sides."), at(1, 31), live());
    await vi.advanceTimersByTimeAsync(120);
    expect(labels(await answer)).toEqual([]);
    expect(native.pythonCompletions).not.toHaveBeenCalled();
  });

  it("makes no request for a model that no editor shows as a Python file", async () => {
    const answer = providePythonLibraryItems(model("local:/w:nobody.py", "x"), at(1, 2), live());
    await vi.advanceTimersByTimeAsync(120);
    expect(labels(await answer)).toEqual([]);
    expect(native.pythonCompletions).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<unknown>]>([
    ["fails", () => Promise.reject("Python was not found on this computer.")],
    ["answers without items", () => Promise.resolve({ engine: "jedi" })],
    ["answers an item without a label", () => Promise.resolve({ engine: "jedi", items: [{ insertText: "x" }] })],
    ["answers nothing", () => Promise.resolve(null)],
  ])("answers no items when the helper %s", async (_, answerWith) => {
    native.pythonCompletions.mockImplementation(answerWith);
    const answer = providePythonLibraryItems(model(key, "x"), at(1, 2), live());
    await vi.advanceTimersByTimeAsync(120);
    expect(await answer).toEqual({ suggestions: [] });
  });

  it.each([
    [199, false],
    [200, true],
  ])("with %i items in the reply, asks again as the word grows: %s", async (count, again) => {
    native.pythonCompletions.mockResolvedValue(reply("jedi", ...Array.from({ length: count }, (_, i) => `name${i}`)));
    const answer = providePythonLibraryItems(model(key, "os."), at(1, 4), live());
    await vi.advanceTimersByTimeAsync(120);
    const list = await answer;
    expect(list.suggestions).toHaveLength(count);
    expect(list.incomplete ?? false).toBe(again);
  });

  it("shows an item of an unknown or empty kind as plain text, and keeps the reply's order", async () => {
    native.pythonCompletions.mockResolvedValue({
      engine: "jedi",
      items: [
        { label: "zeta", insertText: "zeta", detail: "", kind: "" },
        { label: "alpha", insertText: "alpha(", detail: "a", kind: "path" },
      ],
    });
    const answer = providePythonLibraryItems(model(key, "x"), at(1, 2), live());
    await vi.advanceTimersByTimeAsync(120);
    expect((await answer).suggestions.map(({ label, kind, insertText }) => [label, kind, insertText])).toEqual([
      ["zeta", "Text", "zeta"],
      ["alpha", "Text", "alpha("],
    ]);
  });
});

describe("the snippet providers", () => {
  it("offer every row of their table in order, as snippets over the word typed so far", () => {
    const answer = provideSnippetItems(javaSnippets, model("k", "    so"), at(1, 7));
    expect(answer.suggestions.map(({ label }) => label)).toEqual(javaSnippets.map(({ label }) => label));
    expect(answer.suggestions[3]).toEqual({
      label: "sout",
      detail: "Print a line",
      documentation: "Shortcut for System.out.println",
      kind: "Snippet",
      insertText: "System.out.println(${1:value});",
      insertTextRules: "InsertAsSnippet",
      range: { startLineNumber: 1, startColumn: 5, endLineNumber: 1, endColumn: 7 },
    });
    expect(answer.suggestions[0]).not.toHaveProperty("documentation");
  });

  it.each<[string, string, Partial<CompletionSettings>]>([
    ["after a dot", "os.", {}],
    ["on an import line", "import ma", {}],
    ["while snippets are off", "pri", { snippets: false }],
    ["while completions are off", "pri", { enabled: false }],
  ])("offer nothing %s", (_, line, off) => {
    settings.completion = { ...settings.completion, ...off };
    expect(provideSnippetItems(pythonSnippets, model("k", line), at(1, line.length + 1))).toEqual({ suggestions: [] });
  });
});
