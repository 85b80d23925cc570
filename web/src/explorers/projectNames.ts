// Names, paths and trees of an online workspace's flat node list, and the items a drag-out writes to
// disk. All pure.
import type { WorkspaceExportEntry } from "../base/nativeRecords";
import { finish, ticker, type Steps } from "../base/steps";
import type { Project, ProjectNode } from "../services/offlineStore";

/** A workspace node with the nodes below it. */
export interface ProjectTreeNode extends ProjectNode {
  children: ProjectTreeNode[];
}

/** Splits at the last dot unless that dot starts the name: "main.py" → ["main", ".py"], ".env" → [".env", ""]. */
function splitExtension(name: string): [stem: string, extension: string] {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? [name, ""] : [name.slice(0, dot), name.slice(dot)];
}

/** The wanted name, or the first of stem2.ext, stem3.ext, … that no sibling has in any letter case. */
export function uniqueSiblingName(wanted: string, siblings: readonly Pick<ProjectNode, "name">[]): string {
  const taken = new Set(siblings.map((node) => node.name.toLowerCase()));
  if (!taken.has(wanted.toLowerCase())) return wanted;
  const [stem, extension] = splitExtension(wanted);
  for (let n = 2; ; n++) {
    const name = `${stem}${n}${extension}`;
    if (!taken.has(name.toLowerCase())) return name;
  }
}

/** "main copy.py", then "main copy2.py", … among the siblings. */
export function projectCopyName(name: string, siblings: readonly Pick<ProjectNode, "name">[]): string {
  const [stem, extension] = splitExtension(name);
  return uniqueSiblingName(`${stem} copy${extension}`, siblings);
}

/** 1 to 120 characters (UTF-16 units, as text fields count them) without "/" or "\". */
export function isValidProjectNodeName(name: string): boolean {
  return name.length >= 1 && name.length <= 120 && !/[/\\]/.test(name);
}

export function languageForFileName(name: string): "java" | "python" {
  return name.toLowerCase().endsWith(".java") ? "java" : "python";
}

/** The node and every node below it. */
export function projectSubtreeIds(nodes: readonly ProjectNode[], id: string): Set<string> {
  const ids = new Set([id]);
  const work = [id];
  while (work.length > 0) {
    const parent = work.pop();
    for (const node of nodes) {
      if (node.parentId === parent && !ids.has(node.id)) {
        ids.add(node.id);
        work.push(node.id);
      }
    }
  }
  return ids;
}

/** The names from the top level down to the node, joined with "/". */
export function projectNodePath(nodes: readonly ProjectNode[], id: string): string {
  const byId = new Map(nodes.map((node) => [node.id, node]));
  const names: string[] = [];
  const seen = new Set<string>();
  let current = byId.get(id);
  // A cycle of parent links is not in the data; should one appear, the walk ends where it would repeat.
  while (current && !seen.has(current.id)) {
    seen.add(current.id);
    names.unshift(current.name);
    current = current.parentId === null ? undefined : byId.get(current.parentId);
  }
  return names.join("/");
}

const byOrderThenName = (a: ProjectNode, b: ProjectNode) => a.sortOrder - b.sortOrder || a.name.localeCompare(b.name);

/** The nodes directly inside a folder (null: the top level), by sort order, then name. */
export function sortedChildNodes(nodes: readonly ProjectNode[], parentId: string | null): ProjectNode[] {
  return nodes.filter((node) => node.parentId === parentId).sort(byOrderThenName);
}

/** The workspace's nodes as trees; a node whose parent is missing is left out with all below it. */
export function* projectTreeSteps(nodes: readonly ProjectNode[]): Steps<ProjectTreeNode[]> {
  const byParent = new Map<string | null, ProjectNode[]>();
  const tick = ticker(2000);
  for (const node of nodes) {
    const level = byParent.get(node.parentId);
    if (level) level.push(node);
    else byParent.set(node.parentId, [node]);
    if (tick()) yield;
  }
  // Level by level from the top, so that a node out of reach of the top is never made.
  const top: ProjectTreeNode[] = [];
  const work: [string | null, ProjectTreeNode[]][] = [[null, top]];
  let done = 0;
  while (work.length > 0) {
    const [parentId, into] = work.pop()!;
    const level = [...(byParent.get(parentId) ?? [])].sort(byOrderThenName);
    for (const node of level) {
      const made: ProjectTreeNode = { ...node, children: [] };
      into.push(made);
      work.push([node.id, made.children]);
    }
    done += level.length;
    if (done >= 2000) {
      done = 0;
      yield;
    }
  }
  return top;
}

export function buildProjectTree(nodes: readonly ProjectNode[]): ProjectTreeNode[] {
  return finish(projectTreeSteps(nodes));
}

/** Keeps the nodes whose name holds the (trimmed, lower-cased) query or that keep a descendant that does. */
export function* filterTreeSteps<T extends { name: string; children: T[] }>(nodes: T[], query: string): Steps<T[]> {
  if (query === "") return nodes;
  const kept: T[] = [];
  for (const node of nodes) {
    const children = node.children.length > 0 ? yield* filterTreeSteps(node.children, query) : node.children;
    if (node.name.toLowerCase().includes(query) || children.length > 0) kept.push({ ...node, children });
  }
  if (nodes.length > 0) yield;
  return kept;
}

export function filterTree<T extends { name: string; children: T[] }>(nodes: T[], query: string): T[] {
  return finish(filterTreeSteps(nodes, query));
}

/** A name that every file system of the user's takes: reserved and control characters become "_". */
export function exportSafeName(name: string, fallback: string): string {
  const safe = name
    // eslint-disable-next-line no-control-regex
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, "_")
    .replace(/[. ]+$/, "")
    .trim();
  return safe === "" ? fallback : safe;
}

function addNode(
  entries: WorkspaceExportEntry[],
  nodes: readonly ProjectNode[],
  node: ProjectNode,
  prefix: string,
): void {
  const safe = exportSafeName(node.name, node.type === "folder" ? "folder" : "file");
  const relative = prefix === "" ? safe : `${prefix}/${safe}`;
  entries.push({ relative, kind: node.type, content: node.content });
  if (node.type === "folder") {
    for (const child of sortedChildNodes(nodes, node.id)) addNode(entries, nodes, child, relative);
  }
}

/** The node and, for a folder, everything in it, each folder before its contents. */
export function nodeExportEntries(nodes: readonly ProjectNode[], node: ProjectNode): WorkspaceExportEntry[] {
  const entries: WorkspaceExportEntry[] = [];
  addNode(entries, nodes, node, "");
  return entries;
}

/** The workspace as a folder of its own name holding its whole tree. */
export function workspaceExportEntries(project: Pick<Project, "name" | "files">): WorkspaceExportEntry[] {
  const top = exportSafeName(project.name, "workspace");
  const entries: WorkspaceExportEntry[] = [{ relative: top, kind: "folder", content: null }];
  for (const node of sortedChildNodes(project.files, null)) addNode(entries, project.files, node, top);
  return entries;
}
