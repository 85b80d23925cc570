// Records of the fake teaching web service: what its API answers (the shapes the desktop client
// reads) and what its /__test/ control plane takes and gives. Shared by the service and the typed
// control client.

export type Role = "student" | "teacher";
export type Language = "python" | "java";

// ---- the API's records -------------------------------------------------------------------------

export interface SessionData {
  id: string;
  email: string;
  name: string;
  role: Role;
}

export interface StudentAssignment {
  id: string;
  name: string;
  teacherName: string;
  sortOrder: number;
  status: string;
  bestPoints: number | null;
  deadlineState: string;
}

/** A node of the rich-text instructions. */
export interface InstructionsNode {
  type: string;
  attrs?: Record<string, unknown> | null;
  content?: InstructionsNode[];
  text?: string;
  marks?: { type: string }[];
}

export interface WorkspaceTest {
  id: string;
  visibility: "visible" | "hidden";
  input: string | null;
  expectedOutput: string | null;
  points: number;
  timeoutMs: number | null;
  sortOrder: number;
}

export interface AssignmentWorkspace {
  assignmentId: string;
  name: string;
  language: Language;
  entryFileName: string;
  instructions: InstructionsNode;
  file: { content: string };
  totalPoints: number;
  deadlineAt: string | null;
  tests: WorkspaceTest[];
}

export interface SubmissionFile {
  name: string;
  content: string;
  language: string;
}

export interface TestResult {
  passed: boolean;
  pointsAwarded: number;
  pointsAvailable: number;
}

export interface SubmissionVerdict {
  completed: boolean;
  validation?: { results?: Partial<TestResult>[] };
}

export interface ProjectNode {
  id: string;
  projectId: string;
  parentId: string | null;
  type: "file" | "folder";
  name: string;
  content: string | null;
  language: Language | null;
  sortOrder: number;
}

export interface Project {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  files: ProjectNode[];
}

export interface InstallStats {
  total: number;
  active: number;
  activeWindowDays: number;
  latestVersion: string | null;
  onLatest: number;
  versions: { version: string; installs: number; active: number }[];
}

export interface InstallReport {
  installId: string;
  version: string;
  platform: string;
  arch: string;
  osVersion: string;
}

/** The answer of the update endpoint when an update is offered. */
export interface UpdateAnswer {
  version: string;
  notes: string | null;
  date: string | null;
  url: string;
  signature: string;
}

export type Envelope<T> = { ok: true; data: T } | { ok: false; error: string };

// ---- seeds ---------------------------------------------------------------------------------------

export interface SeedAccount {
  id?: string;
  email: string;
  password: string;
  /** Empty when absent. */
  name?: string;
  /** "student" when absent. */
  role?: Role;
}

export interface SeedTest {
  id?: string;
  /** "visible" when absent. */
  visibility?: "visible" | "hidden";
  /** null when absent. */
  input?: string | null;
  /** The empty text when absent; null means any output passes when the program ends well. */
  expectedOutput?: string | null;
  /** 1 when absent. */
  points?: number;
  timeoutMs?: number | null;
  /** The test's place in the list when absent. */
  sortOrder?: number;
}

export interface SeedAssignment {
  id?: string;
  name: string;
  teacherName?: string;
  /** "python" when absent. */
  language?: Language;
  /** "main.py" or "Main.java" when absent. */
  entryFileName?: string;
  /** A document, or a plain text made into one paragraph. */
  instructions?: InstructionsNode | string;
  /** The starter file's text. */
  starter?: string;
  tests?: SeedTest[];
  /** The sum of the tests' points when absent. */
  totalPoints?: number;
  deadlineAt?: string | null;
  /** "open" when absent; "closed" refuses drafts and hand-ins. */
  deadlineState?: string;
  sortOrder?: number;
  /** Emails of the students it is set for; every student when absent. */
  students?: string[];
  /** Every student's progress before any work arrives ("not_started" and null when absent). */
  status?: string;
  bestPoints?: number | null;
  /** A verdict given to every hand-in instead of running the tests. */
  verdict?: SubmissionVerdict;
}

/** A file or folder of a seeded workspace, by its path; missing parent folders are made. */
export interface SeedProjectEntry {
  path: string;
  /** "file" when absent. */
  type?: "file" | "folder";
  id?: string;
  content?: string;
  /** From the extension when absent: ".java" java, ".py" python, else null. */
  language?: Language | null;
}

export interface SeedProject {
  id?: string;
  /** The owner's email. */
  owner: string;
  name: string;
  createdAt?: string;
  updatedAt?: string;
  files?: SeedProjectEntry[];
}

export interface SeedInstall extends Partial<InstallReport> {
  installId: string;
  version: string;
  /** Now when absent. */
  lastReportedAt?: string;
}

export interface Seed {
  accounts?: SeedAccount[];
  assignments?: SeedAssignment[];
  projects?: SeedProject[];
  installs?: SeedInstall[];
}

export interface SeedResult {
  accounts: SessionData[];
  assignments: { id: string; name: string; tests: { id: string }[] }[];
  projects: Project[];
}

/** The update the service offers; the package is served at `url`, by default one of its own. */
export interface SeedUpdate {
  version: string;
  notes?: string | null;
  date?: string | null;
  /** Base64 of the .minisig file. */
  signature: string;
  /** Base64 of the package bytes. */
  packageBase64: string;
  /** The package's file name in the download address. */
  fileName?: string;
  /** Offered instead of the service's own download address. */
  url?: string;
}

// ---- scripted failures --------------------------------------------------------------------------

export type FailureEffect =
  /** A reply with this status and an envelope error. */
  | { kind: "status"; status: number; error?: string }
  /** A body that is not JSON, or none at all (status 200 when absent). */
  | { kind: "unreadable"; body: "not-json" | "empty"; status?: number }
  /** 401 with the expired-session envelope (the session itself is not touched). */
  | { kind: "expired" }
  /** Only the delay; the request is then handled as usual. */
  | { kind: "delay" }
  /**
   * The request is handled as usual, then every `replace` in its answer's body becomes `with`: a way to
   * send what JSON.stringify cannot write, such as the number 1e400.
   */
  | { kind: "rewrite"; replace: string; with: string }
  /** A redirect (a status from 300 to 399) to `location`, with no body. */
  | { kind: "redirect"; status: number; location: string };

export type ScriptedFailure = FailureEffect & {
  /** A method, or any method when absent or "*". */
  method?: string;
  /** The path; "*" stands for any run of characters inside one segment, "**" for anything. */
  path: string;
  /** How many matching requests it answers; 1 when absent. */
  times?: number;
  /** Milliseconds waited before answering. */
  delayMs?: number;
  /** Carry the request out first and then answer with the failure (an answer lost on its way). */
  afterHandling?: boolean;
};

export type ActiveFailure = ScriptedFailure & { remaining: number };

// ---- what the control plane reports -------------------------------------------------------------

export const loggedHeaders = ["authorization", "x-tavelorn-client", "content-type", "host"] as const;
export type LoggedHeader = (typeof loggedHeaders)[number];

export interface LogEntry {
  seq: number;
  at: string;
  method: string;
  path: string;
  headers: Record<LoggedHeader, string | null>;
  /** Parsed JSON, the text itself when it is not JSON, null when empty. */
  body: unknown;
  /** The status answered; 0 while the request is still being handled. */
  status: number;
  /** The envelope's error text, when the reply carried one. */
  error: string | null;
  /** The kind of the scripted failure that answered, if any. */
  scripted: FailureEffect["kind"] | null;
}

export interface SubmissionRecord {
  id: string;
  email: string;
  assignmentId: string;
  idempotencyKey: string;
  file: SubmissionFile;
  verdict: SubmissionVerdict;
  /** "fixed" for a seeded verdict, "run" when the tests were run. */
  markedBy: "fixed" | "run";
  receivedAt: string;
}

export interface DraftRecord {
  email: string;
  assignmentId: string;
  file: SubmissionFile & { sortOrder?: number };
  savedAt: string;
}

export interface ProgressRecord {
  email: string;
  assignmentId: string;
  status: string;
  bestPoints: number | null;
}

export interface StoredInstall extends InstallReport {
  firstReportedAt: string;
  lastReportedAt: string;
}

export interface ServiceState {
  accounts: SessionData[];
  progress: ProgressRecord[];
  drafts: DraftRecord[];
  projects: (Project & { owner: string })[];
  installs: StoredInstall[];
}
