// A resize handle: a button with the separator role that follows one pointer from its press to its release
// (holding the pointer's capture meanwhile) and may take keys. A vertical separator is dragged along x, a
// horizontal one along y. The owner keeps the size; the handle only reports.
import { useRef, type KeyboardEvent, type PointerEvent, type RefObject } from "react";
import {
  dragSidePanelWidth,
  dragSplitRatio,
  maxSidePanelWidth,
  sidePanelMinWidth,
  sidePanelWidthForKey,
} from "./layoutRules";

export interface SplitterProps<T> {
  className: string;
  label: string;
  title: string;
  orientation: "vertical" | "horizontal";
  valueMin?: number;
  valueMax?: number;
  valueNow?: number;
  /** At a press: what the drag needs to remember, or null to start no drag. */
  onDragStart: () => T | null;
  /** At each move of the dragging pointer: how far it is from where it went down along the drag's axis. */
  onDrag: (start: T, offset: number) => void;
  /** A key on the focused handle; true when taken (its default action is then prevented). */
  onKey?: (key: string) => boolean;
}

interface Drag<T> {
  pointerId: number;
  origin: number;
  start: T;
}

export function Splitter<T>(props: SplitterProps<T>) {
  const { orientation, onDragStart, onDrag, onKey } = props;
  const drag = useRef<Drag<T> | null>(null);
  const along = (event: PointerEvent) => (orientation === "vertical" ? event.clientX : event.clientY);

  const press = (event: PointerEvent<HTMLButtonElement>) => {
    const start = onDragStart();
    if (start === null) return;
    event.preventDefault();
    drag.current = { pointerId: event.pointerId, origin: along(event), start };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const move = (event: PointerEvent<HTMLButtonElement>) => {
    const current = drag.current;
    if (current?.pointerId !== event.pointerId) return;
    onDrag(current.start, along(event) - current.origin);
  };
  const release = (event: PointerEvent<HTMLButtonElement>) => {
    if (drag.current?.pointerId !== event.pointerId) return;
    drag.current = null;
    const handle = event.currentTarget;
    if (handle.hasPointerCapture(event.pointerId)) handle.releasePointerCapture(event.pointerId);
  };
  const key = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (onKey?.(event.key)) event.preventDefault();
  };

  return (
    <button
      type="button"
      className={props.className}
      role="separator"
      aria-label={props.label}
      aria-orientation={orientation}
      aria-valuemin={props.valueMin}
      aria-valuemax={props.valueMax}
      aria-valuenow={props.valueNow}
      title={props.title}
      onPointerDown={press}
      onPointerMove={move}
      onPointerUp={release}
      onPointerCancel={release}
      onKeyDown={onKey ? key : undefined}
    />
  );
}

export interface SideResizeHandleProps {
  width: number;
  onWidthChange: (width: number) => void;
}

/** The handle on the side panel's right edge: drag or arrow keys, Home and End; limits by the window. */
export function SideResizeHandle({ width, onWidthChange }: SideResizeHandleProps) {
  return (
    <Splitter<number>
      className="side-resize-handle"
      label="Resize side panel"
      title="Drag to resize the side panel"
      orientation="vertical"
      valueMin={sidePanelMinWidth}
      valueMax={maxSidePanelWidth(window.innerWidth)}
      valueNow={width}
      onDragStart={() => width}
      onDrag={(startWidth, offset) => onWidthChange(dragSidePanelWidth(startWidth, offset, window.innerWidth))}
      onKey={(key) => {
        const next = sidePanelWidthForKey(key, width, window.innerWidth);
        if (next === null) return false;
        onWidthChange(next);
        return true;
      }}
    />
  );
}

export interface EditorSplitHandleProps {
  /** The groups' arrangement: "vertical" side by side, "horizontal" stacked. */
  orientation: "vertical" | "horizontal";
  ratio: number;
  /** The editor split element, measured when a drag starts. */
  splitRef: RefObject<HTMLElement | null>;
  onRatioChange: (ratio: number) => void;
}

/** The handle between two editor groups: a drag moves the ratio between 0.2 and 0.8; no keys. */
export function EditorSplitHandle({ orientation, ratio, splitRef, onRatioChange }: EditorSplitHandleProps) {
  return (
    <Splitter<{ startRatio: number; size: number }>
      className="editor-split-handle"
      label="Resize editor split"
      title="Drag to resize the editors"
      orientation={orientation}
      onDragStart={() => {
        const element = splitRef.current;
        if (!element) return null;
        const box = element.getBoundingClientRect();
        return { startRatio: ratio, size: orientation === "vertical" ? box.width : box.height };
      }}
      onDrag={({ startRatio, size }, offset) => {
        const next = dragSplitRatio(startRatio, offset, size);
        if (next !== null) onRatioChange(next);
      }}
    />
  );
}
