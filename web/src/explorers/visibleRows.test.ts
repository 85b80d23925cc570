import { describe, expect, it } from "vitest";
import { finish } from "../base/steps";
import { treeOrderSteps } from "../base/treeOrder";
import { visibleRows, withFolded, type RowRules } from "./visibleRows";

interface Node {
  name: string;
  children: Node[];
}
const folder = (name: string, ...children: Node[]): Node => ({ name, children });
const file = (name: string): Node => ({ name, children: [] });

// a/ (a/b/ (x), y), c/ (z), top
const tree = [folder("a", folder("b", file("x")), file("y")), folder("c", file("z")), file("top")];
const items = finish(treeOrderSteps(tree));

function shown(rules: Partial<RowRules<Node>>) {
  const { rows, stillCollapsed } = visibleRows(items, {
    keyOf: (node) => node.name,
    isFolder: (node) => node.name.length === 1 && node.name !== "x" && node.name !== "y" && node.name !== "z",
    collapsed: new Set(),
    forceOpen: false,
    draftParent: undefined,
    draftOpens: false,
    ...rules,
  });
  return {
    rows: rows.map((row) => (row.kind === "draft" ? `+${row.depth}` : `${row.item.node.name}${row.item.depth}`)),
    stillCollapsed,
  };
}

describe("visibleRows", () => {
  it("lists the tree depth first with each node's depth and the end of its subtree", () => {
    expect(items.map((item) => [item.node.name, item.depth, item.end])).toEqual([
      ["a", 1, 4],
      ["b", 2, 3],
      ["x", 3, 3],
      ["y", 2, 4],
      ["c", 1, 6],
      ["z", 2, 6],
      ["top", 1, 7],
    ]);
  });

  it.each<[string, Partial<RowRules<Node>>, string[], string[]]>([
    ["everything expanded", {}, ["a1", "b2", "x3", "y2", "c1", "z2", "top1"], []],
    ["a collapsed folder hides its subtree", { collapsed: new Set(["a"]) }, ["a1", "c1", "z2", "top1"], ["a"]],
    // b's flag is dropped: its row no longer shows inside collapsed a.
    [
      "a flag inside a collapsed folder is not kept",
      { collapsed: new Set(["a", "b"]) },
      ["a1", "c1", "z2", "top1"],
      ["a"],
    ],
    [
      "the filter draws every folder expanded",
      { collapsed: new Set(["a", "b"]), forceOpen: true },
      ["a1", "b2", "x3", "y2", "c1", "z2", "top1"],
      ["a", "b"],
    ],
    [
      "a draft ends its parent's children",
      { draftParent: "a" },
      ["a1", "b2", "x3", "y2", "+2", "c1", "z2", "top1"],
      [],
    ],
    ["a draft in a nested folder", { draftParent: "b" }, ["a1", "b2", "x3", "+3", "y2", "c1", "z2", "top1"], []],
    ["a draft at the top ends the list", { draftParent: null }, ["a1", "b2", "x3", "y2", "c1", "z2", "top1", "+1"], []],
    [
      "a draft waits inside a collapsed folder",
      { draftParent: "c", collapsed: new Set(["c"]) },
      ["a1", "b2", "x3", "y2", "c1", "top1"],
      ["c"],
    ],
    [
      "or opens it where drafts open folders",
      { draftParent: "c", collapsed: new Set(["c"]), draftOpens: true },
      ["a1", "b2", "x3", "y2", "c1", "z2", "+2", "top1"],
      ["c"],
    ],
  ])("%s", (_, rules, rows, stillCollapsed) => {
    expect(shown(rules)).toEqual({ rows, stillCollapsed });
  });

  it("folds, unfolds and toggles a flag, keeping the same set when nothing changes", () => {
    const none: ReadonlySet<string> = new Set();
    const folded = withFolded(none, "a");
    expect([...folded]).toEqual(["a"]);
    expect(withFolded(folded, "a", false)).toBe(folded);
    expect([...withFolded(folded, "a", true)]).toEqual([]);
    expect([...withFolded(folded, "a")]).toEqual([]);
  });
});
