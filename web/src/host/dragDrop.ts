// Files dragged onto the window from other programs, and files dragged out of it to them.
//
// The host takes a drag of files over the window before the web view sees it, so the page gets no
// DOM drop events for it: it hears these instead. They concern the whole window.
import { invoke, listen, type Unlisten } from "./runtime";

/** Physical pixels from the page viewport's top-left corner (CSS pixels times devicePixelRatio). */
export interface PhysicalPosition {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: "enter"; position: PhysicalPosition }
  | { type: "over"; position: PhysicalPosition }
  /** paths: the absolute paths of the dropped files and folders, in the order given. */
  | { type: "drop"; paths: string[]; position: PhysicalPosition }
  /** The drag left the window, or was given up, without a drop. */
  | { type: "leave" };

interface Payload {
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}

const EVENTS = {
  "tavelorn://drag-enter": "enter",
  "tavelorn://drag-over": "over",
  "tavelorn://drag-drop": "drop",
  "tavelorn://drag-leave": "leave",
} as const;

function positionOf(payload: Payload | null): PhysicalPosition {
  const x = Number(payload?.position?.x ?? 0);
  const y = Number(payload?.position?.y ?? 0);
  return { x: Number.isFinite(x) ? x : 0, y: Number.isFinite(y) ? y : 0 };
}

function pathsOf(payload: Payload | null): string[] {
  const paths = payload?.paths;
  return Array.isArray(paths) ? paths.filter((path): path is string => typeof path === "string") : [];
}

/**
 * Calls the handler with every drag-and-drop event of the window until the returned function is
 * called. Resolves once the subscription holds.
 */
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  const unlisteners = Object.entries(EVENTS).map(([name, type]) =>
    listen<Payload | null>(name, ({ payload }) => {
      switch (type) {
        case "leave":
          return handler({ type });
        case "drop":
          return handler({ type, paths: pathsOf(payload), position: positionOf(payload) });
        default:
          return handler({ type, position: positionOf(payload) });
      }
    }),
  );
  return () => {
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}

export type DragResult = "Dropped" | "Cancelled";

let drags = 0;

/**
 * Starts a native drag of files out of the window, as a copy, with `image` (a PNG as a
 * "data:image/png;base64," address) under the pointer. Must be called while the primary button is
 * held on the window (from a pointer-move handler). Resolves once the drag has begun; onEnd hears
 * how it ended.
 */
export async function startDrag(paths: string[], image: string, onEnd?: (result: DragResult) => void): Promise<void> {
  if (!onEnd) {
    await invoke<null>("plugin:drag|start_drag", { items: paths, image, mode: "copy", onEvent: null });
    return;
  }
  const channel = `tavelorn-drag-out-${++drags}`;
  const unlisten = listen<{ result: DragResult }>(channel, ({ payload }) => {
    unlisten();
    onEnd(payload.result);
  });
  try {
    await invoke<null>("plugin:drag|start_drag", { items: paths, image, mode: "copy", onEvent: channel });
  } catch (error) {
    unlisten();
    throw error;
  }
}
