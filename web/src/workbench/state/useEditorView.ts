// What the workbench keeps of the editors on screen: the cursor they last reported, a jump request for
// the focused one, each group's editor instance, and the theme they are drawn in (the theme service's).
import { useCallback, useEffect, useRef, useState } from "react";
import type { CodeEditorInstance, CursorPosition, RevealRequest } from "../../editor/CodeEditor";
import type { GroupId } from "../../editor/groups";
import type { Problem } from "../../editor/syntaxCheck";
import { now } from "../../services/clock";
import { currentTheme, subscribeTheme } from "../../services/theme";

/**
 * The cursor the editors last reported, kept apart from the workbench's state: the status bar follows it
 * and nothing else re-renders as the cursor moves with every key.
 */
export interface CursorStore {
  get: () => CursorPosition | null;
  set: (position: CursorPosition) => void;
  subscribe: (listener: () => void) => () => void;
}

function cursorStore(): CursorStore {
  let current: CursorPosition | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => current,
    set: (position) => {
      if (current && current.line === position.line && current.column === position.column) return;
      current = position;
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

  const editorReady = useCallback((group: GroupId, instance: CodeEditorInstance) => {
    editorsRef.current[group] = instance;
  }, []);

  return { cursor, setCursor: cursor.set, revealAt, jumpTo, theme, editorsRef, editorReady };
}

export type EditorView = ReturnType<typeof useEditorView>;
