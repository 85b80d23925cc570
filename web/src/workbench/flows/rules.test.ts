import { describe, expect, it } from "vitest";
import type { LocalEntry, ToolchainInfo } from "../../base/nativeRecords";
import { runLineTooLong } from "../../base/runText";
import type { OpenFile } from "../../editor/groups";
import type { CachedAssignment, Project, ProjectNode } from "../../services/offlineStore";
import {
  assignmentFile,
  languageFromName,
  localLanguage,
  movedPath,
  projectFile,
  readFailureNotice,
  notEditableMessage,
} from "./fileRecords";
import { deleteQuestion, sameLocalEntries } from "./localFolder";
import { nodeDescendants } from "./projectNodes";
import {
  controlCharacterInName,
  controlCharacterInPath,
  localCommandFor,
  programLaunchFor,
  runAvailability,
  runWorkspaceFor,
} from "./runs";

const entry = (relative: string, language: LocalEntry["language"] = null): LocalEntry => ({
  relative,
  name: relative.split("/").pop()!,
  kind: "file",
  language,
});

const node = (id: string, parentId: string | null, name = id, language: string | null = null): ProjectNode => ({
  id,
  projectId: "p",
  parentId,
  type: "file",
  name,
  content: null,
  language,
  sortOrder: 0,
});

describe("languages of opened files", () => {
  it.each([
    { what: "a listed language wins", entries: [entry("x.txt", "java")], name: "x.txt", language: "java" },
    { what: "Java by a name ending .java as written", entries: [], name: "A.java", language: "java" },
    { what: "a name ending .JAVA opens as Python", entries: [], name: "A.JAVA", language: "python" },
  ])("local: $what", ({ entries, name, language }) => {
    expect(localLanguage(entries, name, name)).toBe(language);
  });

  it("opens a workspace node named .JAVA without a language as Java, and finds nothing for a folder", () => {
    const project = {
      id: "p",
      name: "Practice",
      files: [node("a", null, "B.JAVA"), { ...node("f", null), type: "folder" }],
    };
    expect(projectFile([project as Project], "p", "a")).toMatchObject({
      language: "java",
      content: "",
      context: "Practice",
    });
    expect(projectFile([project as Project], "p", "f")).toBeNull();
    expect(projectFile([project as Project], "q", "a")).toBeNull();
  });

  it("opens an assignment with its saved text even when that text is empty", () => {
    const assignment = {
      id: "7",
      name: "Loops",
      entryFileName: "main.py",
      language: "python",
      starterContent: "start",
    };
    expect(assignmentFile(assignment as CachedAssignment, "").content).toBe("");
    expect(assignmentFile(assignment as CachedAssignment, null).content).toBe("start");
  });

  it.each([
    { name: "Hello.java", language: "java" },
    { name: "tool.PY", language: "python" },
    { name: "notes.md", language: null },
  ])("a new file named $name gets $language", ({ name, language }) => {
    expect(languageFromName(name)).toBe(language);
  });

  it.each([
    {
      failure: "this file is not text, so it cannot be opened",
      title: "Preview unavailable",
      message: notEditableMessage,
    },
    {
      failure: "this file is too large to open in the editor",
      title: "Preview unavailable",
      message: notEditableMessage,
    },
    { failure: "permission denied", title: "Could not open this file", message: "permission denied" },
  ])("a read failing with '$failure' shows '$title'", ({ failure, title, message }) => {
    const notice = readFailureNotice({ root: "/r", relative: "a.bin" }, "a.bin", "r", failure, "Open in default app");
    expect(notice).toMatchObject({ title, message });
    expect(notice.externalFile === null).toBe(title === "Could not open this file");
  });
});

describe("local folder rules", () => {
  it.each([
    { what: "equal lists", b: [entry("a.py"), entry("b.py")], same: true },
    { what: "another length", b: [entry("a.py")], same: false },
    { what: "another language", b: [entry("a.py", "python"), entry("b.py")], same: false },
    { what: "another order", b: [entry("b.py"), entry("a.py")], same: false },
  ])("$what", ({ b, same }) => {
    expect(sameLocalEntries([entry("a.py"), entry("b.py")], b)).toBe(same);
  });

  it("moves paths at or under a renamed folder and asks about deletes with the quoted path", () => {
    expect(movedPath("src", "src", "lib")).toBe("lib");
    expect(movedPath("src/app.py", "src", "lib")).toBe("lib/app.py");
    expect(deleteQuestion("src", "folder")).toBe('Delete folder "src"? This cannot be undone.');
    expect(deleteQuestion("a.py", "file")).toBe('Delete "a.py"? This cannot be undone.');
  });

  it("finds every node below a workspace folder", () => {
    const nodes = [node("a", null), node("b", "a"), node("c", "b"), node("d", null), node("e", "c")];
    expect([...nodeDescendants(nodes, "a")].sort()).toEqual(["a", "b", "c", "e"]);
  });
});

describe("runs", () => {
  const toolchain = {
    python_path: "/usr/bin/python3",
    python_version: "Python 3.11.7",
    java_path: null,
    javac_path: null,
    java_version: null,
  } as unknown as ToolchainInfo;
  const file = (ref: OpenFile["ref"], name: string, language: OpenFile["language"]): OpenFile => ({
    ref,
    name,
    language,
    content: "print(input())",
    stdin: "",
    readOnly: false,
    context: null,
    task: null,
  });

  it("types a local file's command line and launches any other file from its editor text", () => {
    const local = file({ kind: "local", root: "/home/a b", relative: "src/main.py" }, "main.py", "python");
    const command = localCommandFor(toolchain, local);
    expect(command?.text).toContain("'/home/a b/src/main.py'");
    expect(command?.notice).toBe(false);
    const online = file({ kind: "project", projectId: "p", nodeId: "n" }, "main.py", "python");
    expect(localCommandFor(toolchain, online)).toBeNull();
    expect(programLaunchFor(toolchain, online, 42)).toEqual({
      language: "python",
      entryFileName: "main.py",
      source: "print(input())",
      workspaceRoot: null,
      relativePath: null,
      workspace: null,
      banner: "python3 main.py",
      token: 42,
    });
  });

  it.each([
    {
      what: "a class of a package runs from the package's root by its full name",
      relative: "lab3/geometry/Area.java",
      content: "// lab 3\npackage geometry;\nclass Area {}",
      expected: {
        text: "'javac' -cp '/w/lab3' '/w/lab3/geometry/Area.java' && 'java' -cp '/w/lab3' 'geometry.Area'",
        notice: false,
      },
    },
    {
      what: "a class of the default package runs from its folder",
      relative: "lab3/Main.java",
      content: "/* package x; */ class Main {}",
      expected: { text: "'javac' -cp '/w/lab3' '/w/lab3/Main.java' && 'java' -cp '/w/lab3' 'Main'", notice: false },
    },
    {
      what: "a class outside its package's folders is not run",
      relative: "lab3/Area.java",
      content: "package geometry;",
      expected: {
        text: "Area.java declares package geometry, so it must be in a folder geometry/. Move it into that folder, or change its package line.",
        notice: true,
      },
    },
    {
      what: "a class named like an option runs as a class, never as the launcher's option",
      relative: "-version.java",
      content: "class Hello {}",
      expected: { text: "'javac' -cp '/w' '/w/-version.java' && 'java' -cp '/w' './-version'", notice: false },
    },
    {
      what: "a package whose name is too long for a folder is said so in one short sentence",
      relative: "Main.java",
      content: `package ${"p".repeat(12_000)};`,
      expected: {
        text: "Main.java declares a package whose name is too long for a folder. Shorten its package line.",
        notice: true,
      },
    },
  ])("local Java: $what", ({ relative, content, expected }) => {
    const name = relative.split("/").pop()!;
    const java = { ...file({ kind: "local", root: "/w", relative }, name, "java"), content };
    expect(localCommandFor(toolchain, java)).toEqual(expected);
  });

  it("runs a file of an online workspace among the workspace's other text files, as laid out there", () => {
    const text = (id: string, parentId: string | null, name: string, content: string | null): ProjectNode => ({
      ...node(id, parentId, name),
      content,
    });
    const folder = (id: string, parentId: string | null, name: string): ProjectNode => ({
      ...node(id, parentId, name),
      type: "folder",
    });
    const project: Project = {
      id: "p",
      name: "Dice",
      createdAt: "",
      updatedAt: "",
      files: [
        text("main", null, "main.py", "import dice"),
        text("dice", null, "dice.py", "cached dice"),
        folder("lab", null, "lab3"),
        folder("geo", "lab", "geometry"),
        text("area", "geo", "Area.java", "package geometry;"),
        text("bin", null, "logo.png", null),
        text("lost", "gone", "orphan.py", "x"),
        folder("empty", null, "empty"),
      ],
    };
    const typed = (id: string) => (id === "dice" ? "typed dice" : null);
    expect(runWorkspaceFor(project, "main", typed)).toEqual({
      entryPath: "main.py",
      files: [
        { path: "dice.py", content: "typed dice" },
        { path: "lab3/geometry/Area.java", content: "package geometry;" },
      ],
    });
    expect(runWorkspaceFor(project, "area", () => null)?.entryPath).toBe("lab3/geometry/Area.java");
    expect(runWorkspaceFor(project, "unknown", () => null)).toBeNull();
    expect(runWorkspaceFor(undefined, "main", () => null)).toBeNull();
  });

  // The shell's line editor acts on control characters even inside quotes: such a line is never typed.
  it.each([
    { what: "Ctrl-U", root: "/w", relative: "u\u0015touch PWN\r.py", notice: controlCharacterInName },
    { what: "a line feed", root: "/w", relative: "a\ntouch PWN.py", notice: controlCharacterInName },
    { what: "ESC and a paste end", root: "/w", relative: "e\u001b[201~touch PWN.py", notice: controlCharacterInName },
    { what: "Ctrl-C", root: "/w", relative: "src/c'\u0003.java", notice: controlCharacterInName },
    { what: "DEL", root: "/w", relative: "d\u007f.py", notice: controlCharacterInName },
    { what: "a C1 character", root: "/w", relative: "c\u009b.py", notice: controlCharacterInName },
    { what: "a tab in a folder", root: "/w", relative: "a\tb/main.py", notice: controlCharacterInPath },
    {
      what: "a control character in the open folder",
      root: "/w\u0015x",
      relative: "main.py",
      notice: controlCharacterInPath,
    },
  ])("shows a notice instead of typing a run whose path holds $what", ({ root, relative, notice }) => {
    const name = relative.split("/").pop()!;
    const language = name.endsWith(".java") ? "java" : "python";
    expect(localCommandFor(toolchain, file({ kind: "local", root, relative }, name, language))).toEqual({
      text: notice,
      notice: true,
    });
  });

  // A terminal's line editor holds 4,095 bytes of a line; cut there, the rest of a run line would be a
  // command of its own (a folder named "$(touch PWNED)" after an open quote).
  it.each([
    {
      what: "a line of 4,095 bytes is typed",
      language: "python",
      stem: (room: number) => "x".repeat(room),
      typed: true,
    },
    {
      what: "a line of 4,096 bytes is not",
      language: "python",
      stem: (room: number) => "x".repeat(room + 1),
      typed: false,
    },
    {
      what: "bytes count, not characters",
      language: "python",
      stem: (room: number) => "é".repeat(room / 2 + 1),
      typed: false,
    },
    {
      what: "a Java line names its file twice",
      language: "java",
      stem: (room: number) => "x".repeat(room / 2 + 1),
      typed: false,
    },
  ] as const)("$what", ({ language, stem, typed }) => {
    const name = (text: string) => `${text}${language === "java" ? ".java" : ".py"}`;
    const run = (text: string) =>
      localCommandFor(
        toolchain,
        file({ kind: "local", root: "/w", relative: `$(touch PWNED)/${name(text)}` }, name(text), language),
      );
    const bytes = (text: string) => new TextEncoder().encode(text).length;
    const room = 4095 - bytes(run("")!.text);
    const command = run(stem(room))!;
    if (typed) {
      expect(command.notice).toBe(false);
      expect(bytes(command.text)).toBe(4095);
    } else {
      expect(command).toEqual({ text: runLineTooLong, notice: true });
    }
  });

  it.each(["é.py", "naïve €.py", "\u00a0.py", "日本.py"])(
    "types a run of %j, which holds no control character",
    (name) => {
      expect(
        localCommandFor(toolchain, file({ kind: "local", root: "/w", relative: name }, name, "python"))?.notice,
      ).toBe(false);
    },
  );

  it.each([
    { name: "Main.java", language: "java" as const, canRun: false, missing: true },
    { name: "main.py", language: "python" as const, canRun: true, missing: false },
  ])("offers Run for $name only when its tools were found", ({ name, language, canRun, missing }) => {
    const shown = file({ kind: "assignment", id: "1" }, name, language);
    expect(runAvailability(toolchain, shown)).toMatchObject({ canRun, runtimeMissing: missing });
    expect(runAvailability(null, shown)).toMatchObject({ runtime: "Checking…", canRun: true });
  });
});
