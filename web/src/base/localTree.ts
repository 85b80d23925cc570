// The local folder's listing as a tree: folders first, then names in the locale's order. A large listing
// is built in steps (see steps.ts), so that it can be spread over several of the page's tasks.
import type { EntryKind, EntryLanguage, LocalEntry } from "./nativeRecords";
import { finish, ticker, type Steps } from "./steps";
import { treeOrderSteps, type TreeItem } from "./treeOrder";

export interface LocalTreeNode {
  name: string;
  relative: string;
  kind: EntryKind;
  language: EntryLanguage;
  children: LocalTreeNode[];
}

/** Work between two yields of the steps. */
const piece = 2000;

const byKindThenName = (a: LocalTreeNode, b: LocalTreeNode) =>
  a.kind === b.kind ? a.name.localeCompare(b.name) : a.kind === "folder" ? -1 : 1;

/** The entries the query (trimmed and lower-cased by the caller) shows: name or relative path holds it. */
export function* shownEntrySteps(entries: readonly LocalEntry[], query: string): Steps<readonly LocalEntry[]> {
  if (query === "") return entries;
  const tick = ticker(piece);
  const shown: LocalEntry[] = [];
  for (const entry of entries) {
    if (entry.name.toLowerCase().includes(query) || entry.relative.toLowerCase().includes(query)) shown.push(entry);
    if (tick()) yield;
  }
  return shown;
}

/** The top level of the tree; a folder missing from the listing is made from the paths below it. */
export function* localTreeSteps(entries: readonly LocalEntry[]): Steps<LocalTreeNode[]> {
  const top: LocalTreeNode[] = [];
  const folders = new Map<string, LocalTreeNode>();
  const tick = ticker(piece);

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
    if (tick()) yield;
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
  // Every level sorted; the work between yields is about `piece` nodes, whatever the levels' sizes.
  let sorted = 0;
  for (const level of [top, ...[...folders.values()].map((folder) => folder.children)]) {
    level.sort(byKindThenName);
    sorted += level.length;
    if (sorted >= piece) {
      sorted = 0;
      yield;
    }
  }
  return top;
}

/** The top level of the tree, built at once. */
export function buildLocalTree(entries: readonly LocalEntry[]): LocalTreeNode[] {
  return finish(localTreeSteps(entries));
}

/** What the local explorer draws from a listing and the filter's query: the shown entries' tree, in order. */
export function* localTreeItemSteps(
  entries: readonly LocalEntry[],
  query: string,
): Steps<{ shown: number; items: TreeItem<LocalTreeNode>[] }> {
  const shown = yield* shownEntrySteps(entries, query);
  const top = yield* localTreeSteps(shown);
  return { shown: shown.length, items: yield* treeOrderSteps(top) };
}
