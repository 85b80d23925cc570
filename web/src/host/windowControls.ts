// The window controls of the frameless main window, and its drag regions.
//
// An element marked with data-tavelorn-drag-region="true" moves the window when the primary button
// is pressed directly on it (not on an element inside it), and a double press there toggles
// maximise. That toggle is the only one: the double-click that follows a double press on a marked
// element is stopped before any of the interface's own handlers see it, so the window is never
// toggled back by a second handler.
import { invoke } from "./runtime";

export const DRAG_REGION_ATTRIBUTE = "data-tavelorn-drag-region";

const MAIN = { label: "main" };

// The title bar does not await these for anything: a refused call changes nothing and shows nothing.
const quietly = (name: string) => invoke<null>(name, MAIN).catch(() => null);

export const minimizeWindow = () => quietly("plugin:window|minimize");
export const toggleMaximizeWindow = () => quietly("plugin:window|toggle_maximize");
/** An ordinary close request: the native close hooks run as for any other close. */
export const closeWindow = () => quietly("plugin:window|close");

/** Whether the element itself is marked as a drag region. */
export function isDragRegion(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const value = target.getAttribute(DRAG_REGION_ATTRIBUTE);
  return value !== null && value !== "false";
}

/** Installs the drag-region handling on a window's document; returns the function that removes it. */
export function installDragRegions(view: Window = window): () => void {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || !isDragRegion(event.target)) return;
    void quietly(event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging");
  };
  const onDoubleClick = (event: MouseEvent) => {
    if (!isDragRegion(event.target)) return;
    event.stopImmediatePropagation();
    event.preventDefault();
  };
  view.document.addEventListener("mousedown", onMouseDown);
  // Capturing on the window runs before anything else in the page.
  view.addEventListener("dblclick", onDoubleClick, true);
  return () => {
    view.document.removeEventListener("mousedown", onMouseDown);
    view.removeEventListener("dblclick", onDoubleClick, true);
  };
}
