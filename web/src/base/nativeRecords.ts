// The records the native commands take and answer, as the page sees them. Types only: the commands'
// clients live in host/, the pure helpers that read these records in base/.

/** What toolchain detection found; each value is null when the tool is missing. */
export interface ToolchainInfo {
  python: string | null;
  python_version: string | null;
  java: string | null;
  java_version: string | null;
  javac: string | null;
}

export type RunLanguage = "python" | "java";

/** A one-shot run's request as the native side reads it (snake_case keys). */
export interface RunRequest {
  language: string;
  entry_file_name: string;
  source: string;
  stdin: string;
  timeout_ms: number;
}

export type RunKind = "completed" | "compile_error" | "runtime_error" | "timeout" | "system_error";

export interface RunResult {
  kind: RunKind;
  stdout: string;
  stderr: string;
  exit_code: number | null;
  duration_ms: number;
  message: string | null;
}

/** The online workspace a program runs in: its own path there and the workspace's other files. */
export interface RunWorkspace {
  entryPath: string;
  files: { path: string; content: string }[];
}

export interface InteractiveRunRequest {
  language: string;
  entryFileName: string;
  source: string;
  workspaceRoot: string | null;
  relativePath: string | null;
  cols: number;
  rows: number;
}

export type EntryKind = "file" | "folder";
export type EntryLanguage = "python" | "java" | null;

/** One entry of a folder listing; `relative` uses "/" separators. */
export interface LocalEntry {
  relative: string;
  name: string;
  kind: EntryKind;
  language: EntryLanguage;
}

/** One entry read from files or folders dropped on the window; folders have no content. */
export interface ExternalProjectEntry {
  relative: string;
  name: string;
  kind: EntryKind;
  content: string | null;
  language: EntryLanguage;
}

/** One item written out for a drag to other programs; folders have no content. */
export interface WorkspaceExportEntry {
  relative: string;
  kind: EntryKind;
  content: string | null;
}

export interface TerminalOutputEvent {
  sessionId: string;
  /** The bytes read from the terminal, as numbers 0 to 255 (decoded from base64 into a byte array). */
  data: Uint8Array | number[];
}

export interface TerminalExitEvent {
  sessionId: string;
  exitCode: number | null;
}

export interface PythonCompletionRequest {
  source: string;
  line: number;
  column: number;
  fileName: string;
  pythonPath: string | null;
  workspaceRoot: string | null;
  relativePath: string | null;
}

export interface PythonCompletionItem {
  label: string;
  insertText: string;
  detail: string;
  kind: string;
}

export interface PythonCompletionResponse {
  engine: string;
  items: PythonCompletionItem[];
}

/**
 * What the start did with a part of the profile it could not use, to go on with a new one: the offline
 * cache's database file ("database") or the profile folder ("folder"), renamed beside where it was and
 * never deleted. `reason` is the native side's text ("file is not a database").
 */
export interface KeptAsideEntry {
  kind: "database" | "folder";
  path: string;
  keptAs: string;
  reason: string;
}
