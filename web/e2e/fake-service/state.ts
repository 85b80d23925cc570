// What the fake service holds between requests, and the seeding of it.
import { randomUUID } from "node:crypto";
import type {
  ActiveFailure,
  DraftRecord,
  InstructionsNode,
  Language,
  LogEntry,
  Project,
  ProjectNode,
  Role,
  Seed,
  SeedAssignment,
  SeedProject,
  SeedResult,
  SeedUpdate,
  ServiceState,
  SessionData,
  StoredInstall,
  SubmissionRecord,
  SubmissionVerdict,
  WorkspaceTest,
} from "./types";

export interface Account extends SessionData {
  password: string;
}

export interface Session {
  accountId: string;
  expired: boolean;
}

export interface Assignment {
  id: string;
  name: string;
  teacherName: string;
  language: Language;
  entryFileName: string;
  instructions: InstructionsNode;
  starter: string;
  tests: WorkspaceTest[];
  totalPoints: number;
  deadlineAt: string | null;
  deadlineState: string;
  sortOrder: number;
  /** Lower-cased emails; null: every student. */
  students: string[] | null;
  initialStatus: string;
  initialBestPoints: number | null;
  verdict: SubmissionVerdict | null;
}

export interface Progress {
  status: string;
  bestPoints: number | null;
}

export interface StoredProject {
  id: string;
  ownerId: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  nodes: ProjectNode[];
}

export interface PendingHandIn {
  accountId: string;
  assignmentId: string;
  done: Promise<SubmissionRecord>;
}

/** A mistake in what a test asked of the control plane. */
export class ControlError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export class ServiceStore {
  accounts = new Map<string, Account>();
  sessions = new Map<string, Session>();
  assignments = new Map<string, Assignment>();
  /** By account id and assignment id. */
  progress = new Map<string, Progress>();
  drafts = new Map<string, DraftRecord>();
  submissions: SubmissionRecord[] = [];
  submissionsByKey = new Map<string, { accountId: string; record: SubmissionRecord }>();
  pendingHandIns = new Map<string, PendingHandIn>();
  projects = new Map<string, StoredProject>();
  installs = new Map<string, StoredInstall>();
  update: SeedUpdate | null = null;
  failures: ActiveFailure[] = [];
  log: LogEntry[] = [];
  nextSeq = 1;

  accountByEmail(email: string): Account | undefined {
    const wanted = email.trim().toLowerCase();
    for (const account of this.accounts.values()) if (account.email.toLowerCase() === wanted) return account;
    return undefined;
  }

  newSession(accountId: string): string {
    const token = randomUUID().replace(/-/g, "") + randomUUID().replace(/-/g, "");
    this.sessions.set(token, { accountId, expired: false });
    return token;
  }

  isAssigned(assignment: Assignment, account: Account): boolean {
    if (account.role !== "student") return false;
    return assignment.students === null || assignment.students.includes(account.email.toLowerCase());
  }

  progressOf(account: Account, assignment: Assignment): Progress {
    const key = `${account.id}\n${assignment.id}`;
    let progress = this.progress.get(key);
    if (!progress) {
      progress = { status: assignment.initialStatus, bestPoints: assignment.initialBestPoints };
      this.progress.set(key, progress);
    }
    return progress;
  }

  snapshot(): ServiceState {
    const emailOf = (id: string) => this.accounts.get(id)?.email ?? id;
    const progress: ServiceState["progress"] = [];
    for (const account of this.accounts.values()) {
      for (const assignment of this.assignments.values()) {
        if (!this.isAssigned(assignment, account)) continue;
        const { status, bestPoints } = this.progressOf(account, assignment);
        progress.push({ email: account.email, assignmentId: assignment.id, status, bestPoints });
      }
    }
    return {
      accounts: [...this.accounts.values()].map(sessionData),
      progress,
      drafts: [...this.drafts.values()],
      projects: [...this.projects.values()].map((project) => ({
        ...projectRecord(project),
        owner: emailOf(project.ownerId),
      })),
      installs: [...this.installs.values()],
    };
  }

  // ---- seeding ---------------------------------------------------------------------------------

  seed(seed: Seed): SeedResult {
    const result: SeedResult = { accounts: [], assignments: [], projects: [] };
    for (const given of seed.accounts ?? []) {
      if (typeof given.email !== "string" || typeof given.password !== "string") {
        throw new ControlError(400, "An account needs an email and a password.");
      }
      const role: Role = given.role ?? "student";
      if (role !== "student" && role !== "teacher") throw new ControlError(400, `Unknown role ${String(role)}.`);
      const existing = this.accountByEmail(given.email);
      const account: Account = {
        id: existing?.id ?? given.id ?? randomUUID(),
        email: given.email.trim(),
        name: given.name ?? "",
        role,
        password: given.password,
      };
      this.accounts.set(account.id, account);
      result.accounts.push(sessionData(account));
    }
    for (const given of seed.assignments ?? []) {
      const assignment = makeAssignment(given);
      this.assignments.set(assignment.id, assignment);
      result.assignments.push({
        id: assignment.id,
        name: assignment.name,
        tests: assignment.tests.map(({ id }) => ({ id })),
      });
    }
    for (const given of seed.projects ?? []) {
      const project = this.makeProject(given);
      this.projects.set(project.id, project);
      result.projects.push(projectRecord(project));
    }
    for (const given of seed.installs ?? []) {
      if (typeof given.installId !== "string" || typeof given.version !== "string") {
        throw new ControlError(400, "An install needs an installId and a version.");
      }
      const at = given.lastReportedAt ?? new Date().toISOString();
      this.installs.set(given.installId, {
        installId: given.installId,
        version: given.version,
        platform: given.platform ?? "linux",
        arch: given.arch ?? "x86_64",
        osVersion: given.osVersion ?? "12",
        firstReportedAt: at,
        lastReportedAt: at,
      });
    }
    return result;
  }

  private makeProject(given: SeedProject): StoredProject {
    const owner = typeof given.owner === "string" ? this.accountByEmail(given.owner) : undefined;
    if (!owner) throw new ControlError(400, `The workspace owner ${String(given.owner)} has no account.`);
    if (typeof given.name !== "string") throw new ControlError(400, "A workspace needs a name.");
    const now = new Date().toISOString();
    const project: StoredProject = {
      id: given.id ?? randomUUID(),
      ownerId: owner.id,
      name: given.name,
      createdAt: given.createdAt ?? now,
      updatedAt: given.updatedAt ?? given.createdAt ?? now,
      nodes: [],
    };
    // Nodes by parent and name, and each parent's count of children: a seed of many entries stays quick.
    const byPlace = new Map<string, ProjectNode>();
    const children = new Map<string | null, number>();
    const place = (parentId: string | null, name: string) => `${parentId ?? ""}/${name}`;
    for (const entry of given.files ?? []) {
      const parts = String(entry.path)
        .split("/")
        .filter((part) => part !== "");
      if (parts.length === 0) throw new ControlError(400, "A workspace entry needs a path.");
      let parentId: string | null = null;
      parts.forEach((name, index) => {
        const last = index === parts.length - 1;
        const existing = byPlace.get(place(parentId, name));
        if (existing && !last && existing.type === "folder") {
          parentId = existing.id;
          return;
        }
        if (existing) throw new ControlError(400, `The workspace entry ${entry.path} is there twice.`);
        const type = last ? (entry.type ?? "file") : "folder";
        const node: ProjectNode = {
          id: (last ? entry.id : undefined) ?? randomUUID(),
          projectId: project.id,
          parentId,
          type,
          name,
          content: type === "file" ? (entry.content ?? "") : null,
          language: type === "file" ? (entry.language !== undefined ? entry.language : languageOfName(name)) : null,
          sortOrder: children.get(parentId) ?? 0,
        };
        project.nodes.push(node);
        byPlace.set(place(parentId, name), node);
        children.set(parentId, node.sortOrder + 1);
        parentId = node.id;
      });
    }
    return project;
  }
}

export function sessionData(account: Account): SessionData {
  return { id: account.id, email: account.email, name: account.name, role: account.role };
}

export function projectRecord(project: StoredProject): Project {
  return {
    id: project.id,
    name: project.name,
    createdAt: project.createdAt,
    updatedAt: project.updatedAt,
    files: project.nodes.map((node) => ({ ...node })),
  };
}

export function languageOfName(name: string): Language | null {
  const lower = name.toLowerCase();
  if (lower.endsWith(".java")) return "java";
  if (lower.endsWith(".py")) return "python";
  return null;
}

function instructionsDoc(given: InstructionsNode | string | undefined): InstructionsNode {
  if (given === undefined) return { type: "doc", content: [] };
  if (typeof given !== "string") return given;
  return { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: given }] }] };
}

function makeAssignment(given: SeedAssignment): Assignment {
  if (typeof given.name !== "string") throw new ControlError(400, "An assignment needs a name.");
  const language = given.language ?? "python";
  if (language !== "python" && language !== "java")
    throw new ControlError(400, `Unknown language ${String(language)}.`);
  const tests: WorkspaceTest[] = (given.tests ?? []).map((test, index) => ({
    id: test.id ?? randomUUID(),
    visibility: test.visibility ?? "visible",
    input: test.input ?? null,
    expectedOutput: test.expectedOutput !== undefined ? test.expectedOutput : "",
    points: test.points ?? 1,
    timeoutMs: test.timeoutMs ?? null,
    sortOrder: test.sortOrder ?? index,
  }));
  tests.sort((a, b) => a.sortOrder - b.sortOrder);
  return {
    id: given.id ?? randomUUID(),
    name: given.name,
    teacherName: given.teacherName ?? "",
    language,
    entryFileName: given.entryFileName ?? (language === "java" ? "Main.java" : "main.py"),
    instructions: instructionsDoc(given.instructions),
    starter: given.starter ?? "",
    tests,
    totalPoints: given.totalPoints ?? tests.reduce((sum, test) => sum + test.points, 0),
    deadlineAt: given.deadlineAt ?? null,
    deadlineState: given.deadlineState ?? "open",
    sortOrder: given.sortOrder ?? 0,
    students: given.students ? given.students.map((email) => email.trim().toLowerCase()) : null,
    initialStatus: given.status ?? "not_started",
    initialBestPoints: given.bestPoints ?? null,
    verdict: given.verdict ?? null,
  };
}
