import { describe, expect, it } from "vitest";
import type { Project, ProjectNode } from "../services/offlineStore";
import {
  buildProjectTree,
  exportSafeName,
  filterTree,
  isValidProjectNodeName,
  languageForFileName,
  nodeExportEntries,
  projectCopyName,
  projectNodePath,
  projectSubtreeIds,
  sortedChildNodes,
  uniqueSiblingName,
  workspaceExportEntries,
} from "./projectNames";

function node(id: string, parentId: string | null, name: string, fields: Partial<ProjectNode> = {}): ProjectNode {
  const type = fields.type ?? (name.includes(".") ? "file" : "folder");
  return {
    id,
    projectId: "p",
    parentId,
    type,
    name,
    content: type === "file" ? `# ${name}\n` : null,
    language: null,
    sortOrder: 0,
    ...fields,
  };
}

const named = (...names: string[]) => names.map((name, index) => node(String(index), null, name));

describe("uniqueSiblingName and projectCopyName", () => {
  it.each([
    ["New Folder", [], "New Folder"],
    ["New Folder", ["New Folder"], "New Folder2"],
    ["New Folder", ["new folder"], "New Folder2"],
    ["New Folder", ["New Folder", "new folder2"], "New Folder3"],
    ["main.py", ["main.py"], "main2.py"],
    ["main.py", ["MAIN.PY", "Main2.py"], "main3.py"],
    [".env", [".env"], ".env2"],
    ["archive.tar.gz", ["archive.tar.gz"], "archive.tar2.gz"],
  ])("wanting %j beside %j gives %j", (wanted, siblings, expected) => {
    expect(uniqueSiblingName(wanted, named(...siblings))).toBe(expected);
  });

  it.each([
    ["main.py", ["main.py"], "main copy.py"],
    ["main.py", ["main.py", "main copy.py"], "main copy2.py"],
    ["main.py", ["main.py", "main copy.py", "Main Copy2.py"], "main copy3.py"],
    ["README", ["README"], "README copy"],
    ["README", ["README", "README copy"], "README copy2"],
    [".gitignore", [".gitignore"], ".gitignore copy"],
  ])("the copy of %j beside %j is %j", (name, siblings, expected) => {
    expect(projectCopyName(name, named(...siblings))).toBe(expected);
  });
});

describe("isValidProjectNodeName and languageForFileName", () => {
  it.each([
    ["a".repeat(120), true],
    ["a".repeat(121), false],
    ["", false],
    ["a/b", false],
    ["a\\b", false],
    [".", true],
    ["..", true],
    ["😀".repeat(60), true],
    ["😀".repeat(61), false],
  ])("%j is valid: %s", (name, valid) => {
    expect(isValidProjectNodeName(name)).toBe(valid);
  });

  it.each([
    ["Main.java", "java"],
    ["Main.JAVA", "java"],
    ["notes.txt", "python"],
    ["Makefile", "python"],
    ["java", "python"],
  ])("%j is %s", (name, language) => {
    expect(languageForFileName(name)).toBe(language);
  });
});

describe("subtrees, paths and levels", () => {
  const files = [
    node("src", null, "src"),
    node("pkg", "src", "pkg"),
    node("deep", "pkg", "deep.py"),
    node("main", "src", "main.py"),
    node("docs", null, "docs"),
  ];

  it("collects a node and everything below it", () => {
    expect([...projectSubtreeIds(files, "src")].sort()).toEqual(["deep", "main", "pkg", "src"]);
    expect([...projectSubtreeIds(files, "deep")]).toEqual(["deep"]);
    expect([...projectSubtreeIds(files, "absent")]).toEqual(["absent"]);
  });

  it("writes a node's path from the top and stops at a missing parent or a cycle", () => {
    expect(projectNodePath(files, "deep")).toBe("src/pkg/deep.py");
    expect(projectNodePath([node("a", "gone", "a"), ...files], "a")).toBe("a");
    expect(projectNodePath([node("x", "y", "x"), node("y", "x", "y")], "x")).toBe("y/x");
    expect(projectNodePath(files, "absent")).toBe("");
  });

  it("orders a level by sort order, then name, and leaves out nodes whose parent is missing", () => {
    const level = [
      node("b", null, "b.py", { sortOrder: 1 }),
      node("z", null, "z.py", { sortOrder: 0 }),
      node("a", null, "a.py", { sortOrder: 1 }),
      node("orphan", "gone", "orphan.py"),
      node("inner", "z", "inner.py"),
    ];
    expect(sortedChildNodes(level, null).map((n) => n.id)).toEqual(["z", "a", "b"]);
    const tree = buildProjectTree(level);
    expect(tree.map((n) => [n.id, n.children.map((c) => c.id)])).toEqual([
      ["z", ["inner"]],
      ["a", []],
      ["b", []],
    ]);
  });
});

describe("filterTree", () => {
  const tree = buildProjectTree([node("src", null, "src"), node("m", "src", "main.py"), node("u", "src", "util.py")]);

  it("returns the very list for an empty query and never changes its input", () => {
    expect(filterTree(tree, "")).toBe(tree);
    const before = JSON.stringify(tree);
    filterTree(tree, "main");
    expect(JSON.stringify(tree)).toBe(before);
  });

  it.each([
    ["src", [["src", []]]],
    ["main", [["src", ["main.py"]]]],
    ["py", [["src", ["main.py", "util.py"]]]],
    ["nothing", []],
  ])("with %j keeps %j", (query, expected) => {
    expect(filterTree(tree, query).map((n) => [n.name, n.children.map((c) => c.name)])).toEqual(expected);
  });
});

describe("drag-out entries", () => {
  it.each([
    ["a:b?.txt ", "a_b_.txt"],
    ["con:1", "con_1"],
    [" . . ", "fallback"],
    ["...", "fallback"],
    ['<>"|*\u0001x', "______x"],
    ["name. ", "name"],
    ["  padded  ", "padded"],
  ])("makes %j safe as %j", (name, safe) => {
    expect(exportSafeName(name, "fallback")).toBe(safe);
  });

  const lab: Project = {
    id: "p",
    name: "Lab 1",
    createdAt: "",
    updatedAt: "",
    files: [
      node("notes", null, "notes.py", { sortOrder: 1 }),
      node("src", null, "src", { sortOrder: 0 }),
      node("main", "src", "Main.java"),
    ],
  };

  it("writes a workspace as its own folder, each folder before its contents", () => {
    expect(workspaceExportEntries(lab)).toEqual([
      { relative: "Lab 1", kind: "folder", content: null },
      { relative: "Lab 1/src", kind: "folder", content: null },
      { relative: "Lab 1/src/Main.java", kind: "file", content: "# Main.java\n" },
      { relative: "Lab 1/notes.py", kind: "file", content: "# notes.py\n" },
    ]);
  });

  it("writes a folder or a file alone, and an empty workspace as its top folder", () => {
    expect(nodeExportEntries(lab.files, lab.files[1]!)).toEqual([
      { relative: "src", kind: "folder", content: null },
      { relative: "src/Main.java", kind: "file", content: "# Main.java\n" },
    ]);
    expect(nodeExportEntries(lab.files, lab.files[0]!)).toEqual([
      { relative: "notes.py", kind: "file", content: "# notes.py\n" },
    ]);
    expect(workspaceExportEntries({ name: "?", files: [] })).toEqual([
      { relative: "_", kind: "folder", content: null },
    ]);
    expect(workspaceExportEntries({ name: "..", files: [node("f", null, "::", { type: "folder" })] })).toEqual([
      { relative: "workspace", kind: "folder", content: null },
      { relative: "workspace/__", kind: "folder", content: null },
    ]);
  });
});
