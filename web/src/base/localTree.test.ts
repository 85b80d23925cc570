import { describe, expect, it } from "vitest";
import { buildLocalTree, type LocalTreeNode } from "./localTree";
import type { LocalEntry } from "./nativeRecords";

const file = (relative: string, language: LocalEntry["language"] = "python"): LocalEntry => ({
  relative,
  name: relative.slice(relative.lastIndexOf("/") + 1),
  kind: "file",
  language,
});
const folder = (relative: string): LocalEntry => ({
  relative,
  name: relative.slice(relative.lastIndexOf("/") + 1),
  kind: "folder",
  language: null,
});

/** The tree as nested names: folders end in "/". */
function shape(nodes: LocalTreeNode[]): unknown[] {
  return nodes.map((node) => (node.kind === "folder" ? { [`${node.name}/`]: shape(node.children) } : node.name));
}

describe("buildLocalTree", () => {
  it("puts folders first and names in the locale's order at every level", () => {
    const tree = buildLocalTree([
      file("zeta.py"),
      folder("src"),
      file("src/b.py"),
      file("Alpha.java", "java"),
      file("src/A.py"),
      folder("src/util"),
      folder("docs"),
      file("beta.py"),
    ]);
    expect(shape(tree)).toEqual([
      { "docs/": [] },
      { "src/": [{ "util/": [] }, "A.py", "b.py"] },
      "Alpha.java",
      "beta.py",
      "zeta.py",
    ]);
  });

  it("makes the folders of files whose folders were not listed", () => {
    const tree = buildLocalTree([file("a/b/c/deep.py"), file("a/top.py")]);
    expect(shape(tree)).toEqual([{ "a/": [{ "b/": [{ "c/": ["deep.py"] }] }, "top.py"] }]);
    const b = tree[0]!.children[0]!;
    expect(b).toMatchObject({ name: "b", relative: "a/b", kind: "folder", language: null });
  });

  it("keeps one node per folder, listed before or after its contents", () => {
    const tree = buildLocalTree([file("pkg/x.py"), folder("pkg"), file("pkg/y.py")]);
    expect(shape(tree)).toEqual([{ "pkg/": ["x.py", "y.py"] }]);
  });

  it("keeps each file's record", () => {
    expect(buildLocalTree([file("src/Main.java", "java")])[0]!.children).toEqual([
      { name: "Main.java", relative: "src/Main.java", kind: "file", language: "java", children: [] },
    ]);
  });
});
