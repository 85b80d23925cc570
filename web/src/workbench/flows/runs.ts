// Records of a run: the command line typed into the local terminal and the launch of the Web Terminal.
import type { ToolchainInfo } from "../../base/nativeRecords";
import { absoluteLocalPath } from "../../base/paths";
import { localRunCommandLine, runBannerLine, runtimeLabel } from "../../base/runText";
import type { OpenFile } from "../../editor/groups";

export interface TerminalCommand {
  text: string;
  token: number;
}

export interface ProgramLaunch {
  language: "python" | "java";
  entryFileName: string;
  source: string;
  workspaceRoot: string | null;
  relativePath: string | null;
  banner: string;
  token: number;
}

/** The command line that runs a local file in the local terminal. */
export function localCommandText(toolchain: ToolchainInfo | null, file: OpenFile): string | null {
  if (file.ref.kind !== "local") return null;
  return localRunCommandLine(toolchain, file.language, absoluteLocalPath(file.ref.root, file.ref.relative));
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
