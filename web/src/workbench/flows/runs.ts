// Records of a run: the command line typed into the local terminal and the launch of the Web Terminal.
import type { ToolchainInfo } from "../../base/nativeRecords";
import { absoluteLocalPath } from "../../base/paths";
import { holdsControlCharacter, localRunCommandLine, runBannerLine, runtimeLabel } from "../../base/runText";
import type { OpenFile } from "../../editor/groups";

/** A pending program run of the Web Terminal, as the workbench keeps it. */
export interface ProgramLaunch {
  language: "python" | "java";
  entryFileName: string;
  source: string;
  workspaceRoot: string | null;
  relativePath: string | null;
  banner: string;
  token: number;
}

export const controlCharacterInName = "This file's name holds a control character; rename it to run it.";
export const controlCharacterInPath = "This file's folder path holds a control character; rename it to run it.";

/**
 * What a run of a local file gives the local terminal: its command line to type, or, when the line holds a
 * control character (which the shell's line editor would act on), a notice to show instead.
 */
export function localCommandFor(
  toolchain: ToolchainInfo | null,
  file: OpenFile,
): { text: string; notice: boolean } | null {
  if (file.ref.kind !== "local") return null;
  const line = localRunCommandLine(toolchain, file.language, absoluteLocalPath(file.ref.root, file.ref.relative));
  if (!holdsControlCharacter(line)) return { text: line, notice: false };
  const name = file.ref.relative.split("/").pop() ?? file.ref.relative;
  return { text: holdsControlCharacter(name) ? controlCharacterInName : controlCharacterInPath, notice: true };
}

export function programLaunchFor(toolchain: ToolchainInfo | null, file: OpenFile, token: number): ProgramLaunch {
  return {
    language: file.language,
    entryFileName: file.name,
    source: file.content,
    workspaceRoot: null,
    relativePath: null,
    banner: runBannerLine(toolchain, file.language, file.name),
    token,
  };
}

/** What a group's toolbar may offer for the file it shows. */
export function runAvailability(toolchain: ToolchainInfo | null, file: OpenFile | null) {
  const runtime = file ? runtimeLabel(toolchain, file.language) : null;
  const runtimeMissing = (runtime ?? runtimeLabel(toolchain, "python")).includes("not found");
  return { runtime, runtimeMissing, canRun: file !== null && !runtimeMissing };
}
