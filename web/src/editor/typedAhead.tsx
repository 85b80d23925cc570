// Keys typed into an editor group before its code editor is there. The editor's code may still be
// loading when a file opens (a busy computer, the first file of a start); the group then shows a
// stand-in that takes the keys: what they type is kept, shown, and put into the file at the editor's
// cursor once the editor has the file, and the editor gets the keys from then on. Keys that come while
// neither the stand-in nor the editor has them (between the one going and the other arriving) are kept
// as well.
import { useLayoutEffect, useRef, useState } from "react";
import { getSettings } from "../services/settings";

/** What the editor needs of an editor instance here (the code editor's own type is loaded with it). */
export interface TypedAheadTarget {
  getModel(): {
    getOffsetAt(position: { lineNumber: number; column: number }): number;
    getPositionAt(offset: number): { lineNumber: number; column: number };
  } | null;
  getSelection(): {
    startLineNumber: number;
    startColumn: number;
    endLineNumber: number;
    endColumn: number;
  } | null;
  executeEdits(
    source: string,
    edits: {
      range: { startLineNumber: number; startColumn: number; endLineNumber: number; endColumn: number };
      text: string;
    }[],
  ): boolean;
  pushUndoStop(): boolean;
  setPosition(position: { lineNumber: number; column: number }): void;
  focus(): void;
  onDidChangeModel(listener: () => void): { dispose(): void };
}

/** The text a key types in a plain text field; "\b" for the key that takes the last character away. */
export function typedByKey(event: KeyboardEvent, indent: string): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return null;
  if (event.key === "Enter") return "\n";
  if (event.key === "Tab" && !event.shiftKey) return indent;
  if (event.key === "Backspace") return "\b";
  return [...event.key].length === 1 ? event.key : null;
}

const indentOfSettings = () => {
  const { insertSpaces, tabSize } = getSettings().editor;
  return insertSpaces ? " ".repeat(Math.max(1, tabSize)) : "\t";
};

/** The keys of one editor group while its editor is not there yet. */
export class TypedAhead {
  private text = "";
  private focusWanted = false;
  private listeners = new Set<(text: string) => void>();
  private stopGap: (() => void) | null = null;

  constructor(private readonly indent: () => string = indentOfSettings) {}

  get typed(): string {
    return this.text;
  }

  subscribe(listener: (text: string) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** A key for the stand-in; true when it typed or took away text. */
  key(event: KeyboardEvent): boolean {
    const typed = typedByKey(event, this.indent());
    if (typed === null) return false;
    event.preventDefault();
    this.text = typed === "\b" ? [...this.text].slice(0, -1).join("") : this.text + typed;
    for (const listener of this.listeners) listener(this.text);
    return true;
  }

  /**
   * The stand-in goes while it has the keys: they are the editor's, so until the editor takes them the
   * keys that reach nothing in `doc` (the page itself) are kept here.
   */
  keepKeysUntilTaken(doc: Document) {
    this.focusWanted = true;
    if (this.stopGap) return;
    const onKey = (event: KeyboardEvent) => {
      const at = doc.activeElement;
      if (at === null || at === doc.body || at === doc.documentElement) this.key(event);
    };
    doc.addEventListener("keydown", onKey, true);
    this.stopGap = () => doc.removeEventListener("keydown", onKey, true);
  }

  /** What was typed and whether the editor is to get the keys; both are given away once. */
  take(): { text: string; focus: boolean } {
    const taken = { text: this.text, focus: this.focusWanted };
    this.text = "";
    this.focusWanted = false;
    this.stopGap?.();
    this.stopGap = null;
    return taken;
  }

  /**
   * The group's editor is there: once it shows its file, what was typed goes in at its cursor, as one
   * edit of the user's, and the keys go to it when they were the stand-in's.
   */
  handTo(editor: TypedAheadTarget) {
    const put = () => {
      const { text, focus } = this.take();
      const model = editor.getModel();
      const selection = editor.getSelection();
      if (text && model && selection) {
        const start = model.getOffsetAt({ lineNumber: selection.startLineNumber, column: selection.startColumn });
        editor.executeEdits("typed-ahead", [{ range: selection, text }]);
        editor.pushUndoStop();
        editor.setPosition(model.getPositionAt(start + text.length));
      }
      if (focus) editor.focus();
    };
    if (editor.getModel()) {
      put();
      return;
    }
    // The model is attached as the editor's own change, which reports nothing upwards: the text goes in
    // right after it.
    const waiting = editor.onDidChangeModel(() => {
      waiting.dispose();
      queueMicrotask(put);
    });
  }
}

/** Where a group's editor will be: takes the keys, and shows what they typed, until the editor is there. */
export function TypedAheadHost({ store }: { store: TypedAhead }) {
  const host = useRef<HTMLDivElement>(null);
  const [text, setText] = useState(store.typed);
  useLayoutEffect(() => store.subscribe(setText), [store]);
  useLayoutEffect(() => {
    const element = host.current;
    return () => {
      if (element?.contains(element.ownerDocument.activeElement)) store.keepKeysUntilTaken(element.ownerDocument);
    };
  }, [store]);
  return (
    <div
      ref={host}
      className="code-editor-host code-editor-pending"
      tabIndex={0}
      role="textbox"
      aria-multiline="true"
      aria-label="The editor is loading; what you type is kept"
      onKeyDown={(event) => store.key(event.nativeEvent)}
    >
      {text}
    </div>
  );
}
