import { vi } from "vitest";
import type { EditorGroupViewProps } from "../editor/EditorGroupView";
import type { OpenFile } from "../editor/groups";

/** An editor group that shows `file` alone, with a spy for every handler; `overrides` sets what a test needs. */
export function groupViewProps(file: OpenFile, overrides: Partial<EditorGroupViewProps> = {}): EditorGroupViewProps {
  return {
    groupId: "primary",
    files: [file],
    active: file.ref,
    activeFile: file,
    auxiliaryTab: null,
    saved: {},
    runtime: null,
    runtimeMissing: false,
    canRun: true,
    running: false,
    canPair: false,
    pairing: false,
    canSplit: true,
    splitOrientation: null,
    isFocused: true,
    emptyContent: null,
    filePreview: null,
    editorNotice: null,
    pythonPath: null,
    problems: [],
    revealAt: null,
    onFocus: vi.fn(),
    onSelect: vi.fn(),
    onClose: vi.fn(),
    onCloseAuxiliaryTab: vi.fn(),
    onRun: vi.fn(),
    onPair: vi.fn(),
    onSplitRight: vi.fn(),
    onSplitDown: vi.fn(),
    onChange: vi.fn(),
    onCursorMove: vi.fn(),
    onReady: vi.fn(),
    onNoticeChange: vi.fn(),
    ...overrides,
  };
}
