// A tree as one list in depth-first order, the shape both explorers draw their rows from. Pure.
import { ticker, type Steps } from "./steps";

/** A node of a tree in depth-first order: its depth (1 at the top) and the index just past its subtree. */
export interface TreeItem<N> {
  node: N;
  depth: number;
  end: number;
}

/** The tree's nodes in depth-first order, each with its depth and the end of its subtree. */
export function* treeOrderSteps<N extends { children: readonly N[] }>(top: readonly N[]): Steps<TreeItem<N>[]> {
  const order: TreeItem<N>[] = [];
  const tick = ticker(2000);
  // An explicit stack: a deep tree never runs out of call stack.
  const stack: { nodes: readonly N[]; at: number; depth: number; owner: number }[] = [
    { nodes: top, at: 0, depth: 1, owner: -1 },
  ];
  while (stack.length > 0) {
    const level = stack[stack.length - 1]!;
    if (level.at === level.nodes.length) {
      stack.pop();
      if (level.owner >= 0) order[level.owner]!.end = order.length;
      continue;
    }
    const node = level.nodes[level.at++]!;
    order.push({ node, depth: level.depth, end: order.length + 1 });
    if (node.children.length > 0)
      stack.push({ nodes: node.children, at: 0, depth: level.depth + 1, owner: order.length - 1 });
    if (tick()) yield;
  }
  return order;
}
