// @vitest-environment node
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { javaLaunch, type JavaLaunch } from "./javaPackage";
import type { ToolchainInfo } from "./nativeRecords";
import { localRunCommandLine, runBannerLine, runtimeLabel } from "./runText";

const toolchain = (overrides: Partial<ToolchainInfo> = {}): ToolchainInfo => ({
  python: "/usr/bin/python3",
  python_version: "Python 3.11.2",
  java: "/usr/bin/java",
  java_version: 'openjdk version "17.0.13" 2024-10-15',
  javac: "/usr/bin/javac",
  ...overrides,
});

describe("runtimeLabel", () => {
  it.each([
    [null, "python", "Checking…"],
    [null, "java", "Checking…"],
    [toolchain(), "python", "Python 3.11.2"],
    [toolchain({ python_version: null }), "python", "Python not found"],
    [toolchain(), "java", "Java 17.0.13"],
    [toolchain({ java_version: "java 21 unquoted" }), "java", "Java java 21 unquoted"],
    [toolchain({ java_version: "" }), "java", "Java not found"],
    [toolchain({ java_version: null }), "java", "Java not found"],
    [toolchain({ java_version: null }), "text", "Java not found"],
  ])("%j for %j is %j", (info, language, expected) => {
    expect(runtimeLabel(info, language)).toBe(expected);
  });
});

describe("runBannerLine", () => {
  it.each([
    [toolchain(), "python", "main.py", "python3 main.py"],
    [toolchain({ python: "C:\\Python312\\python.exe" }), "python", "a b.py", "python.exe a b.py"],
    [toolchain({ python: null }), "python", "main.py", "python3 main.py"],
    [null, "python", "main.py", "python3 main.py"],
    [null, "java", "Main.java", "javac Main.java && java Main"],
    [toolchain(), "java", "Shapes.JAVA", "javac Shapes.JAVA && java Shapes.JAVA"],
  ])("%j %j %j is %j", (info, language, fileName, expected) => {
    expect(runBannerLine(info, language, fileName)).toBe(expected);
  });
});

describe("localRunCommandLine", () => {
  const inDefaultPackage = (classPath: string, className: string): JavaLaunch => ({
    classPath,
    className,
    packageName: null,
  });
  it.each<[ToolchainInfo | null, string, string, JavaLaunch | undefined, string]>([
    [null, "python", "/w/main.py", undefined, "'python3' '/w/main.py'"],
    [toolchain(), "python", "/w/it's.py", undefined, "'/usr/bin/python3' '/w/it'\\''s.py'"],
    // Both tools look for the classes beside the file in its folder, whatever the shell's current folder.
    [
      null,
      "java",
      "/w/src/Main.java",
      undefined,
      "'javac' -cp '/w/src' '/w/src/Main.java' && 'java' -cp '/w/src' 'Main'",
    ],
    [
      toolchain(),
      "java",
      "/w/shapes/Main.java",
      inDefaultPackage("/w/shapes", "Main"),
      "'/usr/bin/javac' -cp '/w/shapes' '/w/shapes/Main.java' && '/usr/bin/java' -cp '/w/shapes' 'Main'",
    ],
    [
      toolchain(),
      "java",
      "Main.JAVA",
      undefined,
      "'/usr/bin/javac' -cp '.' 'Main.JAVA' && '/usr/bin/java' -cp '.' 'Main'",
    ],
    // A class of a package compiles and runs from its package's root.
    [
      null,
      "java",
      "/w/lab/geometry/Area.java",
      { classPath: "/w/lab", className: "geometry.Area", packageName: "geometry" },
      "'javac' -cp '/w/lab' '/w/lab/geometry/Area.java' && 'java' -cp '/w/lab' 'geometry.Area'",
    ],
    // Named like an option, a file or class is written as a path in the current folder, as the native side does.
    [
      null,
      "java",
      "/w/-version.java",
      undefined,
      "'javac' -cp '/w' '/w/-version.java' && 'java' -cp '/w' './-version'",
    ],
    [null, "java", "@args.java", undefined, "'javac' -cp '.' './@args.java' && 'java' -cp '.' './@args'"],
    [
      null,
      "java",
      "-x/Main.java",
      inDefaultPackage("-x", "Main"),
      "'javac' -cp './-x' './-x/Main.java' && 'java' -cp './-x' 'Main'",
    ],
    [null, "python", "-c.py", undefined, "'python3' './-c.py'"],
  ])("%j %j %j %j", (info, language, path, launch, expected) => {
    expect(localRunCommandLine(info, language, path, launch)).toBe(expected);
  });

  // The line goes to the user's shell: whatever a path holds, it must name that file and nothing else.
  const scratch = mkdtempSync(join(tmpdir(), "tavelorn-runline-"));
  afterAll(() => rmSync(scratch, { recursive: true, force: true }));
  const awkward = ["with blank", "it's", 'say "hi"', "$HOME", "`touch INJECTED`", "$(touch INJECTED)"];

  it.each(awkward)(
    "runs a Python file in a folder named %j",
    (name) => {
      const folder = join(scratch, "py", name);
      mkdirSync(folder, { recursive: true });
      const file = join(folder, `${name}.py`);
      writeFileSync(file, "import sys\nprint('ran', sys.argv[0])\n");
      const output = execFileSync("bash", ["-c", localRunCommandLine(toolchain(), "python", file)], { cwd: scratch });
      expect(output.toString()).toBe(`ran ${file}\n`);
      expect(existsSync(join(scratch, "INJECTED"))).toBe(false);
      // A real interpreter starts for each name: seconds apiece on a busy machine.
    },
    30_000,
  );

  it("compiles and runs a Java class in folders with every awkward name at once", () => {
    const folder = join(scratch, "java", ...awkward);
    mkdirSync(folder, { recursive: true });
    const file = join(folder, "Greeter.java");
    writeFileSync(
      file,
      'public class Greeter { public static void main(String[] a) { System.out.println("hello"); } }\n',
    );
    const output = execFileSync("bash", ["-c", localRunCommandLine(toolchain(), "java", file)], { cwd: scratch });
    expect(output.toString()).toBe("hello\n");
    expect(readdirSync(folder).sort()).toEqual(["Greeter.class", "Greeter.java"]);
    expect(readFileSync(file, "utf8")).toContain("Greeter");
    expect(existsSync(join(scratch, "INJECTED"))).toBe(false);
  }, 60_000);

  it("compiles a class without a package with the class beside it, from the folder above", () => {
    const folder = join(scratch, "pair", "shapes");
    mkdirSync(folder, { recursive: true });
    const file = join(folder, "Main.java");
    const source =
      "public class Main { public static void main(String[] a) { System.out.println(Helper.value()); } }\n";
    writeFileSync(file, source);
    writeFileSync(join(folder, "Helper.java"), "class Helper { static int value() { return 42; } }\n");
    const launch = javaLaunch(file, "Main", source);
    if ("error" in launch) throw new Error(launch.error);
    const output = execFileSync("bash", ["-c", localRunCommandLine(toolchain(), "java", file, launch)], {
      cwd: join(scratch, "pair"),
    });
    expect(output.toString()).toBe("42\n");
  }, 60_000);

  it("takes a Java file named like the launcher's option for a class, never for the option", () => {
    const folder = join(scratch, "option");
    mkdirSync(folder, { recursive: true });
    const file = join(folder, "-version.java");
    writeFileSync(file, 'class Hello { public static void main(String[] a) { System.out.println("hello"); } }\n');
    const ran = spawnSync("bash", ["-c", localRunCommandLine(toolchain(), "java", file)], { cwd: scratch });
    const output = `${ran.stdout.toString()}${ran.stderr.toString()}`;
    // The class is looked for, as by the native side's run of the same file; the launcher's version is not shown.
    expect(output).toContain("Could not find or load main class ..-version");
    expect(output).not.toMatch(/version "/);
    expect(readdirSync(folder).sort()).toEqual(["-version.java", "Hello.class"]);
  }, 60_000);

  it("compiles and runs a class of a package, with another class of its package, from anywhere", () => {
    const root = join(scratch, "package", "lab 3");
    mkdirSync(join(root, "geometry"), { recursive: true });
    const file = join(root, "geometry", "Area.java");
    const source =
      'package geometry;\npublic class Area { public static void main(String[] a) { System.out.println(Area.class.getName() + " " + new Shape().sides()); } }\n';
    writeFileSync(file, source);
    writeFileSync(
      join(root, "geometry", "Shape.java"),
      "package geometry;\nclass Shape { int sides() { return 4; } }\n",
    );
    const launch = javaLaunch(file, "Area", source);
    if ("error" in launch) throw new Error(launch.error);
    const line = localRunCommandLine(toolchain(), "java", file, launch);
    const output = execFileSync("bash", ["-c", line], { cwd: scratch });
    expect(output.toString()).toBe("geometry.Area 4\n");
  }, 60_000);
});
