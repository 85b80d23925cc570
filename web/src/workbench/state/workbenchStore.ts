// The workbench's state in one store: one value per piece, each written by the flow that owns it. A render
// reads the state it was drawn from; a handler that ran before the next render, or awaited meanwhile,
// reads the newest state through `getState()`.
import { useState, useSyncExternalStore } from "react";
import type { LocalEntry } from "../../base/nativeRecords";
import { initialEditorGroups, type EditorGroups, type OpenFile } from "../../editor/groups";
import type { Account, CachedAssignment, Project, WorkspaceMode } from "../../services/offlineStore";

export type RemoteSection = "all" | "workspaces" | "assignments";

export interface WorkbenchState {
  account: Account | null;
  assignments: CachedAssignment[];
  projects: Project[];
  projectsLoading: boolean;
  projectsError: string | null;
  localFolder: string | null;
  localEntries: LocalEntry[];
  /**
   * Whether `localFolder` and `localEntries` say what is so: the stored folder has been read and, when a
   * folder is open, its listing has answered. Until then no screen says there is no folder or no file.
   */
  localKnown: boolean;
  localError: string | null;
  workspaceMode: WorkspaceMode;
  remoteSection: RemoteSection;
  online: boolean;
  openFiles: OpenFile[];
  editorGroups: EditorGroups;
  /** The open local files whose disk changed under typing not saved yet, by key, with the disk's text. */
  diskConflicts: Record<string, string>;
}

export function initialWorkbenchState(): WorkbenchState {
  return {
    account: null,
    assignments: [],
    projects: [],
    projectsLoading: false,
    projectsError: null,
    localFolder: null,
    localEntries: [],
    localKnown: false,
    localError: null,
    workspaceMode: "local",
    remoteSection: "all",
    online: navigator.onLine,
    openFiles: [],
    editorGroups: initialEditorGroups,
    diskConflicts: {},
  };
}

type Next<T> = T | ((current: T) => T);

/** A new value for one piece, or a change made from its newest value. */
export type WorkbenchAction = {
  [Piece in keyof WorkbenchState]: { piece: Piece; next: Next<WorkbenchState[Piece]> };
}[keyof WorkbenchState];

/**
 * `next`, or `current` when both are empty lists: an empty list in place of an empty one shows the same,
 * and keeping the old one lets the workbench skip a render of all of itself for it (a list reloaded or
 * cleared to nothing: no workspaces signed out, no assignments offline, an empty outbound queue polled).
 */
export function emptyKept<T>(current: T, next: T): T {
  return Array.isArray(current) && Array.isArray(next) && current.length === 0 && next.length === 0 ? current : next;
}

/** The state after `action`; the same state when the piece keeps its value, so nothing re-renders. */
export function reduceWorkbench(state: WorkbenchState, action: WorkbenchAction): WorkbenchState {
  const current = state[action.piece];
  const value = emptyKept(
    current,
    typeof action.next === "function"
      ? (action.next as (value: typeof current) => typeof current)(current)
      : action.next,
  );
  return Object.is(value, current) ? state : { ...state, [action.piece]: value };
}

export interface WorkbenchStore {
  getState: () => WorkbenchState;
  dispatch: (action: WorkbenchAction) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createWorkbenchStore(initial: WorkbenchState = initialWorkbenchState()): WorkbenchStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    dispatch: (action) => {
      const next = reduceWorkbench(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

function setters({ dispatch }: WorkbenchStore) {
  const setter =
    <Piece extends keyof WorkbenchState>(piece: Piece) =>
    (next: Next<WorkbenchState[Piece]>) =>
      dispatch({ piece, next } as WorkbenchAction);
  return {
    setAccount: setter("account"),
    setAssignments: setter("assignments"),
    setProjects: setter("projects"),
    setProjectsLoading: setter("projectsLoading"),
    setProjectsError: setter("projectsError"),
    setLocalFolder: setter("localFolder"),
    setLocalEntries: setter("localEntries"),
    setLocalKnown: setter("localKnown"),
    setLocalError: setter("localError"),
    setWorkspaceMode: setter("workspaceMode"),
    setRemoteSection: setter("remoteSection"),
    setOnline: setter("online"),
    setOpenFiles: setter("openFiles"),
    setEditorGroups: setter("editorGroups"),
    setDiskConflicts: setter("diskConflicts"),
  };
}

/**
 * The workbench's store for the life of the component, starting from `initial` over the usual start: the
 * state of this render, `getState` and a setter per piece.
 */
export function useWorkbenchStore(initial: Partial<WorkbenchState> = {}) {
  const [store] = useState(() => createWorkbenchStore({ ...initialWorkbenchState(), ...initial }));
  const [set] = useState(() => setters(store));
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return { ...state, getState: store.getState, ...set };
}

export type WorkbenchData = ReturnType<typeof useWorkbenchStore>;
