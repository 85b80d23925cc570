// The texts of a run: the runtime label, the banner shown above a run, and the command line typed into
// the local folder's terminal.
import type { JavaLaunch } from "./javaPackage";
import type { ToolchainInfo } from "./nativeRecords";

/** What the editor and the status bar say about the tool a language needs; "… not found" disables runs. */
export function runtimeLabel(toolchain: ToolchainInfo | null, language: string): string {
  if (!toolchain) return "Checking…";
  if (language === "python") return toolchain.python_version ?? "Python not found";
  const line = toolchain.java_version;
  if (!line) return "Java not found";
  const quoted = /"([^"]*)"/.exec(line);
  return `Java ${quoted ? quoted[1] : line}`;
}

const lastComponent = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** The command a run shows above its output, e.g. "python3 main.py" or "javac Main.java && java Main". */
export function runBannerLine(toolchain: ToolchainInfo | null, language: string, fileName: string): string {
  if (language === "java") return `javac ${fileName} && java ${fileName.replace(/\.java$/, "")}`;
  const python = toolchain?.python ? lastComponent(toolchain.python) : "python3";
  return `${python} ${fileName}`;
}

/** One word for a POSIX shell: single quotes, an inner quote written as '\''. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

// C0 and C1 control characters and DEL. A terminal's line editor acts on these when they are typed, even
// inside quotes, so no quoting makes them safe to type into a shell; on a terminal's screen they steer it.
// eslint-disable-next-line no-control-regex -- control characters are what is looked for
const controlCharacters = /[\u0000-\u001f\u007f-\u009f]/g;

/** Whether a text holds a control character (C0, DEL or C1). */
export const holdsControlCharacter = (text: string): boolean => text.search(controlCharacters) !== -1;

/** The text with its control characters left out. */
export const withoutControlCharacters = (text: string): string => text.replace(controlCharacters, "");

/**
 * The bytes of one line that a terminal's line editor holds, its line end aside: the rest of a longer line
 * typed into a shell is cut off, and can leave the shell inside an open quote.
 */
export const terminalLineLimit = 4095;

/** Whether a command line fits into a terminal's line editor (terminalLineLimit). */
export const fitsTerminalLine = (line: string): boolean => new TextEncoder().encode(line).length <= terminalLineLimit;

/** Shown instead of a run line that does not fit into the terminal's line editor. */
export const runLineTooLong =
  "This file's path is too long to type into the terminal; move it to a shorter path to run it.";

/**
 * A file or class name as a tool's argument: one that begins like an option ("-x", or "@file", which javac
 * reads as a file of arguments) is written as a path in the current folder, as the native side writes it.
 */
export const operand = (name: string): string => (name.startsWith("-") || name.startsWith("@") ? `./${name}` : name);

/**
 * The line that runs a file of the local folder in the user's shell. A Java class of a package (`launch`,
 * see javaLaunch) compiles and runs from its package's root under its full name.
 */
export function localRunCommandLine(
  toolchain: ToolchainInfo | null,
  language: string,
  path: string,
  launch?: JavaLaunch,
): string {
  if (language === "java") {
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    const folder = launch?.classPath ?? (cut < 0 ? "." : path.slice(0, cut));
    const className = launch?.className ?? path.slice(cut + 1).replace(/\.java$/i, "");
    const javac = shellQuote(toolchain?.javac ?? "javac");
    const java = shellQuote(toolchain?.java ?? "java");
    const root = shellQuote(operand(folder));
    // The compiler, like the launcher, looks for the other classes under the class's root (its own folder, or
    // its package's root), not in the shell's current folder.
    return `${javac} -cp ${root} ${shellQuote(operand(path))} && ${java} -cp ${root} ${shellQuote(operand(className))}`;
  }
  return `${shellQuote(toolchain?.python ?? "python3")} ${shellQuote(operand(path))}`;
}
