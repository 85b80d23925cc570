// Both explorers draw only the rows in view (and a margin) of a flat list of visible rows, whatever the
// tree's size. The list scrolls with the side panel's own scroll area, below whatever stands above it
// (toolbars, other groups, other workspaces), so its distance from the top of that area is measured and
// kept current as the things above it change size.
import {
  defaultRangeExtractor,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Virtualizer,
} from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { MoreIcon } from "../ui/icons";
import { TreeNameInput } from "./TreeNameInput";

/** Every tree row's height (`.tree-row`'s min-height; no row grows past it). */
export const treeRowHeight = 28;
/** Rows drawn beyond each edge of the view, so a quick scroll shows rows rather than blank space. */
const overscan = 12;

/** The nearest ancestor that scrolls its content (the side panel's scroll area), or null. */
function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let at = element?.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === "auto" || overflowY === "scroll") return at;
  }
  return null;
}

/** A scroll area that has no height yet (not laid out) is taken to be as tall as the window. */
const roomOf = (height: number) => (height > 0 ? height : window.innerHeight);

export type TreeWindow = Virtualizer<HTMLElement, Element>;

/**
 * The window over `count` rows of the list element `list`. The rows at the `pinned` indexes (the
 * focused row, an open name field) are always drawn, so they keep their focus and their input while
 * they are scrolled out of view.
 */
export function useTreeWindow(count: number, pinned: readonly number[]) {
  // The list element, given by its ref, and the area it scrolls in.
  const [list, setList] = useState<HTMLElement | null>(null);
  const scrollElement = useMemo(() => scrollParent(list), [list]);
  const [margin, setMargin] = useState(0);

  const measure = useCallback(() => {
    const element = list;
    if (!element || !scrollElement) return;
    const offset = Math.round(
      element.getBoundingClientRect().top - scrollElement.getBoundingClientRect().top + scrollElement.scrollTop,
    );
    setMargin((was) => (was === offset ? was : offset));
  }, [list, scrollElement]);
  // Whatever renders here may have moved the list; what changes size above it shows in the sizes of the
  // scroll area's children, and a group that comes or goes in its child list.
  useLayoutEffect(measure);
  useEffect(() => {
    if (!scrollElement) return;
    const sizes = new ResizeObserver(measure);
    const observeChildren = () => {
      sizes.disconnect();
      sizes.observe(scrollElement);
      for (const child of scrollElement.children) sizes.observe(child);
      measure();
    };
    const children = new MutationObserver(observeChildren);
    children.observe(scrollElement, { childList: true });
    observeChildren();
    return () => {
      sizes.disconnect();
      children.disconnect();
    };
  }, [scrollElement, measure]);

  const pinnedKey = pinned.join(",");
  const rangeExtractor = useCallback(
    (range: Range) => {
      const shown = defaultRangeExtractor(range);
      const extra = pinnedKey === "" ? [] : pinnedKey.split(",").map(Number);
      const missing = extra.filter((index) => index >= 0 && index < range.count && !shown.includes(index));
      return missing.length === 0 ? shown : [...shown, ...missing].sort((a, b) => a - b);
    },
    [pinnedKey],
  );

  // The virtualizer's functions read its current state; nothing here is memoised by a compiler.
  // eslint-disable-next-line react-hooks/incompatible-library
  const window = useVirtualizer<HTMLElement, Element>({
    count,
    getScrollElement: () => scrollElement,
    estimateSize: () => treeRowHeight,
    overscan,
    scrollMargin: margin,
    rangeExtractor,
    initialRect: { width: 0, height: roomOf(0) },
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => report({ width: rect.width, height: roomOf(rect.height) })),
  });
  return { window, listRef: setList };
}

/**
 * The drawn rows in list order, with blank space standing for the rows that are not drawn, so that the
 * list keeps its whole height and the drawn rows sit where they belong.
 */
export function WindowedRows({ tree, row }: { tree: TreeWindow; row: (index: number) => ReactNode }) {
  const margin = tree.options.scrollMargin;
  const out: ReactNode[] = [];
  let at = 0;
  for (const item of tree.getVirtualItems()) {
    const top = item.start - margin;
    if (top > at) out.push(<div key={`gap-${item.index}`} className="tree-gap" style={{ height: top - at }} />);
    out.push(row(item.index));
    at = item.end - margin;
  }
  const total = tree.getTotalSize();
  if (total > at) out.push(<div key="gap-end" className="tree-gap" style={{ height: total - at }} />);
  return out;
}

// The parts of a row that both trees draw alike.

/** A row's left padding at its depth in the tree. */
export const indent = (depth: number) => ({ paddingLeft: 10 + 14 * depth });

/** A row's "…" button: opens the row's menu under its right edge; its presses never reach the row. */
export function ActionsButton({ label, onOpen }: { label: string; onOpen: (x: number, y: number) => void }) {
  return (
    <button
      type="button"
      className="row-menu-action"
      title={label}
      aria-label={label}
      onClick={(event) => {
        event.stopPropagation();
        const box = event.currentTarget.getBoundingClientRect();
        onOpen(box.right, box.bottom + 2);
      }}
      onDoubleClick={(event) => event.stopPropagation()}
    >
      <MoreIcon size={16} />
    </button>
  );
}

/** What a row's name field reports to its tree while an item is named. */
export interface NameEditActions {
  editChange: (name: string) => void;
  editSubmit: () => void;
  editCancel: () => void;
}

/** The name field of a row being named (a new item, or one renamed in place). */
export function RowNameInput({ value, actions }: { value: string; actions: NameEditActions }) {
  return (
    <TreeNameInput
      value={value}
      onChange={actions.editChange}
      onSubmit={actions.editSubmit}
      onCancel={actions.editCancel}
    />
  );
}
