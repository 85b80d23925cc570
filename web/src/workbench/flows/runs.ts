// Records of a run: the command line typed into the local terminal and the launch of the Web Terminal.
import { javaLaunch } from "../../base/javaPackage";
import type { RunWorkspace, ToolchainInfo } from "../../base/nativeRecords";
import { absoluteLocalPath } from "../../base/paths";
import {
  fitsTerminalLine,
  holdsControlCharacter,
  localRunCommandLine,
  runBannerLine,
  runLineTooLong,
  runtimeLabel,
} from "../../base/runText";
import type { OpenFile } from "../../editor/groups";
import type { Project } from "../../services/offlineStore";

/** A pending program run of the Web Terminal, as the workbench keeps it. */
export interface ProgramLaunch {
  language: "python" | "java";
  entryFileName: string;
  source: string;
  workspaceRoot: string | null;
  relativePath: string | null;
  /** An online workspace's file runs among the workspace's other files. */
  workspace: RunWorkspace | null;
  banner: string;
  token: number;
}

export const controlCharacterInName = "This file's name holds a control character; rename it to run it.";
export const controlCharacterInPath = "This file's folder path holds a control character; rename it to run it.";

/**
 * What a run of a local file gives the local terminal: its command line to type, or, when the line holds a
 * control character (which the shell's line editor would act on) or is longer than the terminal's line
 * editor takes, a notice to show instead.
 */
export function localCommandFor(
  toolchain: ToolchainInfo | null,
  file: OpenFile,
): { text: string; notice: boolean } | null {
  if (file.ref.kind !== "local") return null;
  const path = absoluteLocalPath(file.ref.root, file.ref.relative);
  let line: string;
  if (file.language === "java") {
    const simpleName = file.ref.relative
      .split("/")
      .pop()!
      .replace(/\.java$/i, "");
    const launch = javaLaunch(path, simpleName, file.content);
    if ("error" in launch) return { text: launch.error, notice: true };
    line = localRunCommandLine(toolchain, file.language, path, launch);
  } else {
    line = localRunCommandLine(toolchain, file.language, path);
  }
  if (holdsControlCharacter(line)) {
    const name = file.ref.relative.split("/").pop() ?? file.ref.relative;
    return { text: holdsControlCharacter(name) ? controlCharacterInName : controlCharacterInPath, notice: true };
  }
  // Cut short by the terminal, the rest of the line would be a command of its own.
  if (!fitsTerminalLine(line)) return { text: runLineTooLong, notice: true };
  return { text: line, notice: false };
}

export function programLaunchFor(
  toolchain: ToolchainInfo | null,
  file: OpenFile,
  token: number,
  workspace: RunWorkspace | null = null,
): ProgramLaunch {
  return {
    language: file.language,
    entryFileName: file.name,
    source: file.content,
    workspaceRoot: null,
    relativePath: null,
    workspace,
    banner: runBannerLine(toolchain, file.language, file.name),
    token,
  };
}

/**
 * The online workspace a file of it runs in: the file's path in the workspace and the workspace's other
 * text files by path, each with the text of its open editor where `editorText` has one, else its cached
 * text. Null when the workspace or the file is not known.
 */
export function runWorkspaceFor(
  project: Project | undefined,
  nodeId: string,
  editorText: (nodeId: string) => string | null,
): RunWorkspace | null {
  if (!project) return null;
  const byId = new Map(project.files.map((node) => [node.id, node]));
  const pathOf = (id: string): string | null => {
    const names: string[] = [];
    const seen = new Set<string>();
    for (let node = byId.get(id); node; node = node.parentId === null ? undefined : byId.get(node.parentId)) {
      // A node whose parent is missing or that lies in a loop has no place in the workspace.
      if (seen.has(node.id) || (node.parentId !== null && !byId.has(node.parentId))) return null;
      seen.add(node.id);
      names.unshift(node.name);
    }
    return names.length > 0 ? names.join("/") : null;
  };
  const entryPath = pathOf(nodeId);
  if (entryPath === null) return null;
  const files: RunWorkspace["files"] = [];
  for (const node of project.files) {
    if (node.type !== "file" || node.id === nodeId) continue;
    const content = editorText(node.id) ?? node.content;
    const path = content === null ? null : pathOf(node.id);
    if (content !== null && path !== null) files.push({ path, content });
  }
  return { entryPath, files };
}

/** What a group's toolbar may offer for the file it shows. */
export function runAvailability(toolchain: ToolchainInfo | null, file: OpenFile | null) {
  const runtime = file ? runtimeLabel(toolchain, file.language) : null;
  const runtimeMissing = (runtime ?? runtimeLabel(toolchain, "python")).includes("not found");
  return { runtime, runtimeMissing, canRun: file !== null && !runtimeMissing };
}
