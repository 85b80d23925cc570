import { describe, expect, it } from "vitest";
import { javaLaunch, javaPackage, misplacedPackageText } from "./javaPackage";

describe("javaPackage", () => {
  it.each([
    ["package geometry;\npublic class Area {}", "geometry"],
    ["\uFEFF// shapes\n/* lab 3\n * package wrong;\n */\npackage  shapes . flat /* x */ ;\nclass A {}", "shapes.flat"],
    ["/** docs */ package a.b.c;", "a.b.c"],
    ["package été;", "été"],
    ['public class Main { String s = "package x;"; }', null],
    ["import java.util.*;\npackage late;", null],
    ["// package commented;\nclass A {}", null],
    ["packagex;", null],
    ["package geometry\nclass A {}", null],
    ["package 3d;", null],
    ["package a..b;", null],
    ["/* never closed package x;", null],
    ["", null],
  ])("%j declares %j", (source, expected) => {
    expect(javaPackage(source)).toBe(expected);
  });
});

describe("javaLaunch", () => {
  it.each([
    ["/w/Main.java", "class Main {}", { classPath: "/w", className: "Main", packageName: null }],
    ["Main.java", "class Main {}", { classPath: ".", className: "Main", packageName: null }],
    [
      "/w/lab3/geometry/Area.java",
      "package geometry;",
      { classPath: "/w/lab3", className: "geometry.Area", packageName: "geometry" },
    ],
    ["/w/a/b/Area.java", "package a.b;", { classPath: "/w", className: "a.b.Area", packageName: "a.b" }],
    [
      "/geometry/Area.java",
      "package geometry;",
      { classPath: "/", className: "geometry.Area", packageName: "geometry" },
    ],
    [
      "geometry/Area.java",
      "package geometry;",
      { classPath: ".", className: "geometry.Area", packageName: "geometry" },
    ],
  ])("%j with %j", (path, source, expected) => {
    const name = path
      .split("/")
      .pop()!
      .replace(/\.java$/, "");
    expect(javaLaunch(path, name, source)).toEqual(expected);
  });

  it.each([
    ["/w/Area.java", "package geometry;"],
    ["Area.java", "package geometry;"],
    ["/w/lab3/Area.java", "package geometry;"],
    ["/w/b/Area.java", "package a.b;"],
    ["/w/a/c/Area.java", "package a.b;"],
    ["/w/geometryx/Area.java", "package geometry;"],
  ])("refuses %j, which is not in the folders of %j", (path, source) => {
    expect(javaLaunch(path, "Area", source)).toEqual({
      error: misplacedPackageText("Area.java", javaPackage(source)!),
    });
  });

  it("says where the file belongs", () => {
    expect(misplacedPackageText("Area.java", "shapes.flat")).toBe(
      "Area.java declares package shapes.flat, so it must be in a folder shapes/flat/. Move it into that folder, or change its package line.",
    );
  });
});
