// Terminal sessions: a shell in the local folder or an interactive run, named by a session id the
// interface chooses; their output and end arrive as events.
import type { TerminalExitEvent, TerminalOutputEvent } from "../base/nativeRecords";
import { invoke, listen, type Unlisten } from "./runtime";

/**
 * Starts the user's shell in `root`; resolves once it runs. `history`: the lines the screen keeps in its
 * history beyond its rows, if known; with it the host leaves out the lines of a flood that would scroll out of
 * that history before they could be seen.
 */
export async function spawnTerminal(
  sessionId: string,
  root: string,
  cols: number,
  rows: number,
  history?: number,
): Promise<void> {
  await invoke<null>(
    "terminal_spawn",
    history === undefined ? { sessionId, root, cols, rows } : { sessionId, root, cols, rows, history },
  );
}

const encoder = new TextEncoder();

/** Types text into the session, as UTF-8 bytes. */
export async function writeTerminal(sessionId: string, text: string): Promise<void> {
  await invoke<null>("terminal_write", { sessionId, data: Array.from(encoder.encode(text)) });
}

/**
 * What became of a command line typed only at a shell's prompt: typed, or nothing typed because a program
 * has the terminal (it may be reading its own input), another shell started inside it has it, or a line is
 * longer than the terminal's line editor takes.
 */
export type CommandLineTyping = "typed" | "program" | "shell" | "long";

/** Types a command line into a shell session only while the shell itself waits for one. */
export async function typeCommandLine(sessionId: string, text: string): Promise<CommandLineTyping> {
  const data = Array.from(encoder.encode(text));
  const answer = await invoke<boolean | string | null>("terminal_write", { sessionId, data, whenIdle: true });
  if (answer === false) return "program";
  if (answer === "shell" || answer === "long") return answer;
  return "typed";
}

export async function resizeTerminal(sessionId: string, cols: number, rows: number): Promise<void> {
  await invoke<null>("terminal_resize", { sessionId, cols, rows });
}

/** Ends the session's program; its exit event still follows. */
export async function killTerminal(sessionId: string): Promise<void> {
  await invoke<null>("terminal_kill", { sessionId });
}

function onEvent<T>(name: string, listener: (payload: T) => void): Promise<Unlisten> {
  return Promise.resolve(listen<T>(name, (event) => listener(event.payload)));
}

/** Calls the listener with every session's output; resolves to the function that stops listening. */
export const onTerminalOutput = (listener: (event: TerminalOutputEvent) => void) =>
  onEvent("terminal-output", listener);

/** Calls the listener once for each session that ended. */
export const onTerminalExit = (listener: (event: TerminalExitEvent) => void) => onEvent("terminal-exit", listener);
