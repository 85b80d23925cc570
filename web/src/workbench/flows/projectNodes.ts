// Pure rules of online workspace nodes.
import type { ProjectNode } from "../../services/offlineStore";

/** The node's id and the id of every node below it. */
export function nodeDescendants(nodes: readonly ProjectNode[], nodeId: string): Set<string> {
  const found = new Set([nodeId]);
  const work = [nodeId];
  while (work.length > 0) {
    const parent = work.pop()!;
    for (const node of nodes) {
      if (node.parentId === parent && !found.has(node.id)) {
        found.add(node.id);
        work.push(node.id);
      }
    }
  }
  return found;
}
