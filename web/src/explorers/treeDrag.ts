// Drags of the explorers' items out to other programs (the drag image, online workspace items written out
// as real files first) and drops of files from them onto the window, and the refs their handlers read:
// these outlive the render that set them up.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from "react";
import { onDragDropEvent, type DragDropEvent } from "../host/dragDrop";
import { prepareWorkspaceDrag } from "../host/droppedProjects";
import type { Project, ProjectNode } from "../services/offlineStore";
import { nodeExportEntries, workspaceExportEntries } from "./projectNames";

/**
 * Writes the node (null: the whole workspace) into a fresh temporary folder; answers the absolute path
 * of its top item. Fails with the native side's text.
 */
export function prepareProjectDrag(project: Project, node: ProjectNode | null): Promise<string> {
  const entries = node ? nodeExportEntries(project.files, node) : workspaceExportEntries(project);
  return prepareWorkspaceDrag(entries);
}

/** A fully transparent 1 × 1 PNG: the drag shows the system's file icon, not a picture of ours. */
export const DRAG_IMAGE =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=";

/** A ref that holds `value` as of the latest render, for handlers that live longer than one render. */
export function useLatest<T>(value: T): RefObject<T> {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return latest;
}

/** A ref that is true while the component is mounted, for work that ends after it may have gone. */
export function useMounted(): RefObject<boolean> {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** How far (in pixels) a press on a row travels before it becomes a drag. */
const DRAG_DISTANCE = 6;

/**
 * Drags out of a tree: `press` (a row's pointer-down, with what the row stands for) remembers a left
 * press that did not start on `ignored` (the row's own controls), and once the pointer has travelled far
 * enough with it held, `begin` is called with what was pressed. Releasing first forgets the press.
 */
export function useDragOut<T>(ignored: string, begin: (pressed: T) => void) {
  const candidate = useRef<{ x: number; y: number; pressed: T } | null>(null);
  const latestBegin = useLatest(begin);
  useEffect(() => {
    const forget = () => {
      candidate.current = null;
    };
    const onMove = (event: PointerEvent) => {
      const press = candidate.current;
      if (!press) return;
      if (Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_DISTANCE) return;
      candidate.current = null;
      latestBegin.current(press.pressed);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", forget);
    window.addEventListener("pointercancel", forget);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", forget);
      window.removeEventListener("pointercancel", forget);
    };
  }, [latestBegin]);
  return useCallback(
    (event: ReactPointerEvent, pressed: T) => {
      if (event.button !== 0) return;
      if (event.target instanceof Element && event.target.closest(ignored)) return;
      candidate.current = { x: event.clientX, y: event.clientY, pressed };
    },
    [ignored],
  );
}

/**
 * Drops from other programs onto the window: `handle` (as of the latest render) gets every drag-and-drop
 * event of the window for as long as the component is mounted.
 */
export function useDragDropEvents(handle: (event: DragDropEvent) => void): void {
  const latest = useLatest(handle);
  useEffect(() => {
    let released = false;
    let unlisten: (() => void) | null = null;
    onDragDropEvent((event) => {
      if (!released) latest.current(event);
    }).then(
      (stop) => {
        if (released) stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      released = true;
      unlisten?.();
    };
  }, [latest]);
}

/**
 * The element under a drag position, inside `within`: first at the position as given, then at the
 * position in page pixels (divided by the device pixel ratio); null when neither lies inside.
 */
export function elementAtDrop(within: Element | null, x: number, y: number): Element | null {
  if (!within) return null;
  const ratio = window.devicePixelRatio || 1;
  for (const [px, py] of [
    [x, y],
    [x / ratio, y / ratio],
  ] as const) {
    const found = document.elementFromPoint(px, py);
    if (found && within.contains(found)) return found;
  }
  return null;
}
