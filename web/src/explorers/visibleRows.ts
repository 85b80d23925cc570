// The rows a tree shows, as one flat list for the explorers' windowed drawing: each node in depth-first
// order, a folder's rows after it while it is expanded, and an inline new-entry row at the end of its
// parent's children. Pure.

import type { TreeItem } from "../base/treeOrder";

/** A row of the drawn list: a node of the tree, or the new-entry row of a create draft. */
export type TreeRow<N> = { kind: "node"; item: TreeItem<N> } | { kind: "draft"; depth: number };

export interface RowRules<N> {
  /** A folder's key in `collapsed` and in `draftParent`. */
  keyOf: (node: N) => string;
  isFolder: (node: N) => boolean;
  /** The folders whose own flag is off. */
  collapsed: ReadonlySet<string>;
  /** Every folder drawn expanded, whatever its flag (a filter is set). */
  forceOpen: boolean;
  /** The parent of a create draft (null: the top level), or undefined when there is none. */
  draftParent: string | null | undefined;
  /** A draft inside a collapsed folder opens it (else it waits, unseen, until the folder opens). */
  draftOpens: boolean;
}

/** The shown rows, and the collapsed folders that still show (a flag whose row went is to be dropped). */
export function visibleRows<N>(items: readonly TreeItem<N>[], rules: RowRules<N>) {
  const { keyOf, isFolder, collapsed, forceOpen, draftParent, draftOpens } = rules;
  const rows: TreeRow<N>[] = [];
  const stillCollapsed: string[] = [];
  // Where the pending draft row goes: just past its parent's subtree.
  const drafts: { at: number; depth: number }[] = [];
  for (let i = 0; ;) {
    while (drafts.length > 0 && drafts[drafts.length - 1]!.at === i)
      rows.push({ kind: "draft", depth: drafts.pop()!.depth });
    if (i >= items.length) break;
    const item = items[i]!;
    rows.push({ kind: "node", item });
    if (!isFolder(item.node)) {
      i += 1;
      continue;
    }
    const key = keyOf(item.node);
    const own = !collapsed.has(key);
    if (!own) stillCollapsed.push(key);
    const draftHere = key === draftParent;
    const open = forceOpen || own || (draftHere && draftOpens);
    if (draftHere && open) drafts.push({ at: item.end, depth: item.depth + 1 });
    i = open ? i + 1 : item.end;
  }
  if (draftParent === null) rows.push({ kind: "draft", depth: 1 });
  return { rows, stillCollapsed };
}

/** The flags with `key` set to `expanded` (toggled when undefined); the same set when nothing changes. */
export function withFolded(collapsed: ReadonlySet<string>, key: string, expanded?: boolean): ReadonlySet<string> {
  const fold = expanded === undefined ? !collapsed.has(key) : !expanded;
  if (fold === collapsed.has(key)) return collapsed;
  const next = new Set(collapsed);
  if (fold) next.add(key);
  else next.delete(key);
  return next;
}
