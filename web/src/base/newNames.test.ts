import { describe, expect, it } from "vitest";
import { copyFileName, isValidEntryName, newMainFileName, untitledName } from "./newNames";

const taken = (...names: string[]) => new Set(names);

describe("new names", () => {
  it.each([
    ["main.py", taken(), "main copy.py"],
    ["main.py", taken("main copy.py"), "main copy 2.py"],
    ["main.py", taken("main copy.py", "main copy 2.py"), "main copy 3.py"],
    ["Makefile", taken(), "Makefile copy"],
    [".gitignore", taken(), ".gitignore copy"],
    ["archive.tar.gz", taken(), "archive.tar copy.gz"],
  ])("copyFileName(%j) beside %j is %j", (name, names, expected) => {
    expect(copyFileName(name, names)).toBe(expected);
  });

  it.each([
    ["python", taken(), "main.py"],
    ["python", taken("main.py", "main2.py"), "main3.py"],
    ["python", taken("main2.py"), "main.py"],
    ["java", taken("Main.java"), "Main2.java"],
    ["java", taken("main.py"), "Main.java"],
  ])("newMainFileName(%j) beside %j is %j", (language, names, expected) => {
    expect(newMainFileName(language, names)).toBe(expected);
  });

  it.each([
    [taken(), "untitled"],
    [taken("untitled", "untitled2"), "untitled3"],
  ])("untitledName beside %j is %j", (names, expected) => {
    expect(untitledName(names)).toBe(expected);
  });

  it.each([
    ["notes", true],
    ["my notes.txt", true],
    [" main.py ", true],
    ["", false],
    ["   ", false],
    [".", false],
    ["..", false],
    [" .. ", false],
    ["a/b", false],
    ["a\\b", false],
  ])("isValidEntryName(%j) is %j", (name, expected) => {
    expect(isValidEntryName(name)).toBe(expected);
  });
});
