import { describe, expect, it } from "vitest";
import { absoluteLocalPath, baseName, joinRelativePath, parentRelativePath } from "./paths";

describe("local paths", () => {
  it.each([
    ["/home/ana/code/main.py", "main.py"],
    ["/home/ana/code/", "code"],
    ["C:\\Users\\ana\\code\\\\", "code"],
    ["src/app\\Main.java", "Main.java"],
    // A folder of a system whose only separator is "/" keeps a "\" of its names.
    ["/home/ana/a\\b", "a\\b"],
    ["/home/ana/code\\", "code\\"],
    ["plain", "plain"],
    ["/", "/"],
    ["", ""],
  ])("baseName(%j) is %j", (path, expected) => {
    expect(baseName(path)).toBe(expected);
  });

  it.each([
    [null, "/main.py/", "main.py"],
    [null, "src\\pkg\\a.py", "src/pkg/a.py"],
    ["", "a.py", "a.py"],
    ["src/", "a.py", "src/a.py"],
    ["src//", "/a.py", "src/a.py"],
    ["src/pkg", "a.py", "src/pkg/a.py"],
  ])("joinRelativePath(%j, %j) is %j", (parent, name, expected) => {
    expect(joinRelativePath(parent, name)).toBe(expected);
  });

  it.each([
    ["a/b/c.py", "a/b"],
    ["a/c.py", "a"],
    ["c.py", null],
    ["/c.py", null],
  ])("parentRelativePath(%j) is %j", (relative, expected) => {
    expect(parentRelativePath(relative)).toBe(expected);
  });

  it.each([
    ["/home/ana/code", "src/main.py", "/home/ana/code/src/main.py"],
    ["/home/ana/code//", "src\\main.py", "/home/ana/code/src/main.py"],
    ["C:\\code\\", "src/pkg/Main.java", "C:\\code\\src\\pkg\\Main.java"],
    ["C:\\code\\", "", "C:\\code\\"],
    ["/home/ana/code/", null, "/home/ana/code/"],
    ["/", "a.py", "/a.py"],
    ["/home/ana/a\\b", "main.py", "/home/ana/a\\b/main.py"],
    ["/home/ana/code\\", "src/main.py", "/home/ana/code\\/src/main.py"],
  ])("absoluteLocalPath(%j, %j) is %j", (root, relative, expected) => {
    expect(absoluteLocalPath(root, relative)).toBe(expected);
  });
});
