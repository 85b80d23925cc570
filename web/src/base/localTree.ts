// The local folder's listing as a tree: folders first, then names in the locale's order.
import type { EntryKind, EntryLanguage, LocalEntry } from "./nativeRecords";

export interface LocalTreeNode {
  name: string;
  relative: string;
  kind: EntryKind;
  language: EntryLanguage;
  children: LocalTreeNode[];
}

function sortLevel(nodes: LocalTreeNode[]): void {
  nodes.sort((a, b) => (a.kind === b.kind ? a.name.localeCompare(b.name) : a.kind === "folder" ? -1 : 1));
  for (const node of nodes) sortLevel(node.children);
}

/** The top level of the tree; a folder missing from the listing is made from the paths below it. */
export function buildLocalTree(entries: readonly LocalEntry[]): LocalTreeNode[] {
  const top: LocalTreeNode[] = [];
  const folders = new Map<string, LocalTreeNode>();

  const childrenOf = (parent: string | null) => (parent === null ? top : folderNode(parent).children);

  function folderNode(path: string): LocalTreeNode {
    const known = folders.get(path);
    if (known) return known;
    const slash = path.lastIndexOf("/");
    const node: LocalTreeNode = {
      name: path.slice(slash + 1),
      relative: path,
      kind: "folder",
      language: null,
      children: [],
    };
    folders.set(path, node);
    childrenOf(slash < 0 ? null : path.slice(0, slash)).push(node);
    return node;
  }

  for (const entry of entries) {
    if (entry.kind === "folder") {
      folderNode(entry.relative);
      continue;
    }
    const slash = entry.relative.lastIndexOf("/");
    childrenOf(slash < 0 ? null : entry.relative.slice(0, slash)).push({
      name: entry.name,
      relative: entry.relative,
      kind: "file",
      language: entry.language,
      children: [],
    });
  }
  sortLevel(top);
  return top;
}
