// What the workbench keeps of the editors on screen: the cursor they last reported, a jump request for
// the focused one, each group's editor instance, and the theme they are drawn in.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CodeEditorInstance, CursorPosition, RevealRequest } from "../../editor/CodeEditor";
import type { GroupId } from "../../editor/groups";
import type { Problem } from "../../editor/syntaxCheck";
import { now } from "../../services/clock";
import { currentTheme, subscribeTheme, type Theme } from "../../services/theme";

export function useEditorView() {
  const [cursor, setCursor] = useState<CursorPosition | null>(null);
  const [revealAt, setRevealAt] = useState<RevealRequest | null>(null);
  const [theme, setTheme] = useState<Theme>(currentTheme);
  const editorsRef = useRef<Record<GroupId, CodeEditorInstance | null>>({ primary: null, secondary: null });

  useEffect(() => subscribeTheme(setTheme), []);

  /** Moves the focused group's cursor to a problem; the same place asked twice moves it twice. */
  const jumpTo = useCallback(
    (problem: Problem) => setRevealAt({ line: problem.line, column: problem.column, nonce: now() }),
    [],
  );

  const editorReady = useCallback((group: GroupId, instance: CodeEditorInstance) => {
    editorsRef.current[group] = instance;
  }, []);

  return { cursor, setCursor, revealAt, jumpTo, theme, setTheme, editorsRef, editorReady };
}

export type EditorView = ReturnType<typeof useEditorView>;
