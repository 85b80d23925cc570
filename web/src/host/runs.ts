// Program runs: a one-shot run with input and a time limit, and an interactive run in a terminal
// session whose output then arrives as that session's terminal events.
import type { InteractiveRunRequest, RunResult, RunWorkspace } from "../base/nativeRecords";
import { invoke } from "./runtime";

export interface RunProgramOptions {
  language: string;
  entryFileName: string;
  source: string;
  stdin: string;
  timeoutMs: number;
}

/** Runs a program to its end; failures of the program come back inside the result. */
export function runProgram(options: RunProgramOptions): Promise<RunResult> {
  const { language, entryFileName, source, stdin, timeoutMs } = options;
  return invoke<RunResult>("run_program", {
    request: { language, entry_file_name: entryFileName, source, stdin, timeout_ms: timeoutMs },
  });
}

export type InteractiveRunOptions = Omit<InteractiveRunRequest, "relativePath"> & {
  relativePath?: string | null;
  /** The lines the screen keeps in its history beyond its rows, if known (see spawnTerminal). */
  history?: number | undefined;
};

/**
 * Starts a program in the terminal session `sessionId`; resolves once it runs, not when it ends. A program
 * of an online workspace runs with the workspace's other files laid out around it (`workspace`).
 */
export async function startInteractiveRun(
  sessionId: string,
  options: InteractiveRunOptions,
  workspace: RunWorkspace | null = null,
): Promise<void> {
  const { language, entryFileName, source, workspaceRoot, cols, rows, history } = options;
  // The caller's relative path is not passed on: the program runs from its editor text.
  const request: InteractiveRunRequest = {
    language,
    entryFileName,
    source,
    workspaceRoot,
    relativePath: null,
    cols,
    rows,
  };
  await invoke<null>("run_interactive", {
    sessionId,
    request,
    ...(workspace ? { workspace } : {}),
    ...(history === undefined ? {} : { history }),
  });
}
