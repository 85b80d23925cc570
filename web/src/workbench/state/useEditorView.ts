// What the workbench keeps of the editors on screen: the cursor they last reported, a jump request for
// the focused one, each group's editor instance, and the theme they are drawn in (the theme service's).
import { useCallback, useEffect, useRef, useState } from "react";
import type { CodeEditorInstance, CursorPosition, RevealRequest } from "../../editor/CodeEditor";
import type { GroupId } from "../../editor/groups";
import type { Problem } from "../../editor/syntaxCheck";
import { now } from "../../services/clock";
import { currentTheme, subscribeTheme } from "../../services/theme";

export type GroupCursors = Readonly<Record<GroupId, CursorPosition | null>>;

/**
 * Each group's editor's cursor as it last reported it, kept apart from the workbench's state: the status bar
 * follows the focused group's and nothing else re-renders as the cursor moves with every key.
 */
export interface CursorStore {
  get: () => GroupCursors;
  set: (group: GroupId, position: CursorPosition | null) => void;
  subscribe: (listener: () => void) => () => void;
}

function cursorStore(): CursorStore {
  let current: GroupCursors = { primary: null, secondary: null };
  const listeners = new Set<() => void>();
  return {
    get: () => current,
    set: (group, position) => {
      const was = current[group];
      if (was === position || (was && position && was.line === position.line && was.column === position.column)) {
        return;
      }
      current = { ...current, [group]: position };
      for (const listener of listeners) listener();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export function useEditorView() {
  const [cursor] = useState(cursorStore);
  const [revealAt, setRevealAt] = useState<RevealRequest | null>(null);
  // The theme service owns the theme: the editors follow what it announces and never set it themselves.
  const [theme, followTheme] = useState(currentTheme);
  useEffect(() => subscribeTheme(followTheme), []);
  const editorsRef = useRef<Record<GroupId, CodeEditorInstance | null>>({ primary: null, secondary: null });

  /** Moves the focused group's cursor to a problem; the same place asked twice moves it twice. */
  const jumpTo = useCallback(
    (problem: Problem) => setRevealAt({ line: problem.line, column: problem.column, nonce: now() }),
    [],
  );

  const editorReady = useCallback(
    (group: GroupId, instance: CodeEditorInstance) => {
      editorsRef.current[group] = instance;
      // A file shown in the editor brings its own cursor, which the editor does not report as a move.
      instance.onDidChangeModel(() => {
        const position = instance.getPosition();
        cursor.set(group, position && { line: position.lineNumber, column: position.column });
      });
    },
    [cursor],
  );

  return { cursor, setCursor: cursor.set, revealAt, jumpTo, theme, editorsRef, editorReady };
}

export type EditorView = ReturnType<typeof useEditorView>;
