import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { groupViewProps } from "../testing/groupViewProps";
import { fakeHost, resetHost } from "../testing/testHost";
import type { CodeEditorProps } from "./CodeEditor";
import type { OpenFile } from "./groups";
import { TypedAhead, typedByKey, type TypedAheadTarget } from "./typedAhead";

/** A text with a cursor, as the code editor keeps one, and the calls the stand-in's keys make on it. */
function fakeEditor(text: string | null) {
  let model: string | null = text;
  let cursor = { lineNumber: 1, column: 1 };
  let changed: (() => void) | null = null;
  const offsetAt = (position: { lineNumber: number; column: number }) => {
    const lines = (model ?? "").split("\n");
    return (
      lines.slice(0, position.lineNumber - 1).reduce((sum, line) => sum + line.length + 1, 0) + position.column - 1
    );
  };
  const positionAt = (offset: number) => {
    const before = (model ?? "").slice(0, offset).split("\n");
    return { lineNumber: before.length, column: before[before.length - 1]!.length + 1 };
  };
  const editor: TypedAheadTarget & { focused: boolean; text: () => string | null; attach: (text: string) => void } = {
    focused: false,
    text: () => model,
    attach(value) {
      model = value;
      cursor = { lineNumber: 1, column: 1 };
      changed?.();
    },
    getModel: () => (model === null ? null : { getOffsetAt: offsetAt, getPositionAt: positionAt }),
    getSelection: () => ({
      startLineNumber: cursor.lineNumber,
      startColumn: cursor.column,
      endLineNumber: cursor.lineNumber,
      endColumn: cursor.column,
    }),
    executeEdits(_source, edits) {
      for (const { range, text: typed } of edits) {
        const start = offsetAt({ lineNumber: range.startLineNumber, column: range.startColumn });
        const end = offsetAt({ lineNumber: range.endLineNumber, column: range.endColumn });
        model = model!.slice(0, start) + typed + model!.slice(end);
      }
      return true;
    },
    pushUndoStop: () => true,
    setPosition: (position) => void (cursor = position),
    focus: () => void (editor.focused = true),
    onDidChangeModel(listener) {
      changed = listener;
      return { dispose: () => void (changed = null) };
    },
  };
  return editor;
}

const keyDown = (target: EventTarget, key: string, more: KeyboardEventInit = {}) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...more }));

describe("the text a key types while the editor is not there", () => {
  it.each([
    ["a", {}, "a"],
    ["é", {}, "é"],
    [" ", {}, " "],
    ["Enter", {}, "\n"],
    ["Tab", {}, "    "],
    ["Tab", { shiftKey: true }, null],
    ["Backspace", {}, "\b"],
    ["s", { ctrlKey: true }, null],
    ["Enter", { ctrlKey: true }, null],
    ["x", { altKey: true }, null],
    ["Shift", {}, null],
    ["Dead", {}, null],
    ["ArrowLeft", {}, null],
  ] as const)("%s %o types %j", (key, more, typed) => {
    expect(typedByKey(new KeyboardEvent("keydown", { key, ...more }), "    ")).toBe(typed);
  });
});

describe("keys kept for an editor", () => {
  it("go in at the cursor of an editor that already shows its file, replacing what is selected", () => {
    const editor = fakeEditor("print(1)\n");
    editor.setPosition({ lineNumber: 2, column: 1 });
    const typed = new TypedAhead(() => "\t");
    for (const key of ["i", "f", "Backspace", "n", "Enter", "Tab", "x"])
      typed.key(new KeyboardEvent("keydown", { key, cancelable: true }));
    typed.handTo(editor);
    expect(editor.text()).toBe("print(1)\nin\n\tx");
    // The stand-in never had the keys: they stay where they are.
    expect(editor.focused).toBe(false);
    // Given once: a second editor gets nothing.
    const second = fakeEditor("");
    typed.handTo(second);
    expect(second.text()).toBe("");
  });
});

// The group view with an editor whose code comes only when the test lets it.
const loading = vi.hoisted(() => ({
  gate: Promise.resolve(),
  release: (): void => undefined,
  editors: [] as ReturnType<typeof fakeEditor>[],
}));
vi.mock("./CodeEditor", async () => {
  await loading.gate;
  return {
    CodeEditor: (props: CodeEditorProps) => {
      // As the real one: the instance is made and reported first, the file's model attached after it
      // (here when the test says so).
      useEffect(() => {
        const editor = fakeEditor(null);
        loading.editors.push(editor);
        props.onReady(editor as never);
        // eslint-disable-next-line react-hooks/exhaustive-deps -- made once, as the real editor
      }, []);
      return <div data-testid="code-editor" />;
    },
  };
});

const main: OpenFile = {
  ref: { kind: "local", root: "/home/ana/lab", relative: "main.py" },
  name: "main.py",
  language: "python",
  content: "print(1)\n",
  stdin: "",
  readOnly: false,
  context: "lab",
  task: null,
};

async function groupView() {
  vi.resetModules();
  const module = await import("./EditorGroupView");
  const onReady = vi.fn();
  const props = groupViewProps(main, { onReady });
  return { ...module, props, onReady };
}

beforeEach(() => {
  loading.editors.length = 0;
  loading.gate = new Promise<void>((resolve) => (loading.release = resolve));
  fakeHost({});
});
afterEach(() => {
  cleanup();
  resetHost();
  vi.useRealTimers();
});

describe("a file opened before the editor's code is in", () => {
  it("keeps what is typed into its group, and the editor gets it, in order, with the keys, once it shows the file", async () => {
    const { EditorGroupView, props, onReady } = await groupView();
    render(<EditorGroupView {...props} />);
    const standIn = screen.getByRole("textbox");
    fireEvent.pointerDown(standIn);
    standIn.focus();
    for (const key of [..."pritn", "Backspace", "Backspace", ..."nt(2)"]) fireEvent.keyDown(standIn, { key });
    expect(standIn.textContent).toBe("print(2)");

    loading.release();
    await waitFor(() => expect(loading.editors).toHaveLength(1));
    // Between the stand-in going and the editor showing the file, the keys reach nothing: still kept.
    expect(screen.queryByRole("textbox")).toBeNull();
    for (const key of ["Enter", "#"]) keyDown(document.activeElement ?? document.body, key);
    const editor = loading.editors[0]!;
    editor.attach(main.content);
    await waitFor(() => expect(editor.text()).toBe("print(2)\n#print(1)\n"));
    expect(editor.focused).toBe(true);
    expect(onReady).toHaveBeenCalledWith(editor);
    // From now on the keys are the editor's own.
    keyDown(document.body, "z");
    expect(editor.text()).toBe("print(2)\n#print(1)\n");
  });

  it("keeps what is typed into a group while its first file is still being read, for that file alone", async () => {
    const { EditorGroupView, preloadCodeEditor, props } = await groupView();
    const ahead = preloadCodeEditor();
    loading.release();
    await ahead;
    const reading = { ...props, files: [], active: null, activeFile: null, opening: true };
    const { rerender } = render(<EditorGroupView {...reading} />);
    const standIn = screen.getByRole("textbox");
    standIn.focus();
    for (const key of [..."x = 1", "Enter"]) fireEvent.keyDown(standIn, { key });
    rerender(<EditorGroupView {...props} />);
    const editor = await waitFor(() => loading.editors[0]!);
    editor.attach(main.content);
    await waitFor(() => expect(editor.text()).toBe("x = 1\nprint(1)\n"));
    expect(editor.focused).toBe(true);

    // A read that fails leaves no file to type into: what was kept meanwhile goes nowhere else later.
    cleanup();
    loading.editors.length = 0;
    const failed = render(<EditorGroupView {...reading} />);
    screen.getByRole("textbox").focus();
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "q" });
    failed.rerender(<EditorGroupView {...reading} opening={false} />);
    expect(screen.queryByRole("textbox")).toBeNull();
    failed.rerender(<EditorGroupView {...props} />);
    const next = await waitFor(() => loading.editors[0]!);
    next.attach(main.content);
    await waitFor(() => expect(next.text()).toBe(main.content));
    expect(next.focused).toBe(false);
  });

  it("leaves the page's keys alone once its group is gone, though its stand-in had them", async () => {
    const { EditorGroupView, props } = await groupView();
    const { unmount } = render(<EditorGroupView {...props} />);
    screen.getByRole("textbox").focus();
    unmount();
    // Tab moves the focus on, and a key types or does what it does, as anywhere else on the page.
    for (const key of ["Tab", "x", "Enter"]) expect(keyDown(document.body, key)).toBe(true);
  });

  it("opens straight into an editor once the editor's code was loaded ahead", async () => {
    const { EditorGroupView, preloadCodeEditor, props } = await groupView();
    const ahead = preloadCodeEditor();
    loading.release();
    await ahead;
    render(<EditorGroupView {...props} />);
    expect(screen.getByTestId("code-editor")).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();
  });
});
