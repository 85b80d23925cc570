// The fake service's API: one handler per endpoint the desktop client calls, the install report
// and the update endpoint, over the store. Every /api reply is an envelope except the update
// answer, which the native updater reads as it is.
import { randomUUID } from "node:crypto";
import { isPlainFileName, markSubmission, type ChildSet } from "./marking";
import {
  projectRecord,
  sessionData,
  type Account,
  type Assignment,
  type ServiceStore,
  type StoredProject,
} from "./state";
import { methodNotAllowed, serviceTexts as texts } from "./texts";
import type {
  AssignmentWorkspace,
  InstallStats,
  Language,
  ProjectNode,
  StudentAssignment,
  SubmissionFile,
  SubmissionRecord,
  SubmissionVerdict,
  UpdateAnswer,
} from "./types";

export interface Reply {
  status: number;
  headers: Record<string, string>;
  body: string | Buffer;
  /** The envelope's error text, for the request log. */
  error: string | null;
}

export interface RequestContext {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  bodyText: string;
  /** The address the request was sent to (from its Host header), for links back to the service. */
  origin: string;
}

export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

const JSON_HEADERS = { "content-type": "application/json; charset=utf-8" };

export function okReply(data: unknown, status = 200): Reply {
  return { status, headers: JSON_HEADERS, body: JSON.stringify({ ok: true, data }), error: null };
}

export function errorReply(status: number, error: string): Reply {
  return { status, headers: JSON_HEADERS, body: JSON.stringify({ ok: false, error }), error };
}

// ---- request helpers ---------------------------------------------------------------------------

type Json = Record<string, unknown>;

function objectBody(ctx: RequestContext): Json {
  if (ctx.bodyText.trim() === "") throw new HttpError(400, texts.bodyNotObject);
  let parsed: unknown;
  try {
    parsed = JSON.parse(ctx.bodyText);
  } catch {
    throw new HttpError(400, texts.bodyNotJson);
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new HttpError(400, texts.bodyNotObject);
  }
  return parsed as Json;
}

function header(ctx: RequestContext, name: string): string | undefined {
  const value = ctx.headers[name];
  return Array.isArray(value) ? value[0] : value;
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

function submissionFile(value: unknown): SubmissionFile & { sortOrder?: number } {
  if (value === null || typeof value !== "object") throw new HttpError(400, texts.fileMissing);
  const file = value as Json;
  if (!isText(file.name) || file.name.trim() === "" || !isText(file.content) || !isText(file.language)) {
    throw new HttpError(400, texts.fileMissing);
  }
  const result: SubmissionFile & { sortOrder?: number } = {
    name: file.name,
    content: file.content,
    language: file.language,
  };
  if (typeof file.sortOrder === "number") result.sortOrder = file.sortOrder;
  return result;
}

function languageValue(value: unknown): Language | null {
  if (value === undefined || value === null) return null;
  if (value === "python" || value === "java") return value;
  throw new HttpError(400, texts.languageInvalid);
}

/** A node name as the explorer allows it: trimmed, 1 to 120 characters, no slash of either kind. */
function nodeName(value: unknown): string {
  if (!isText(value) || value.trim() === "") throw new HttpError(400, texts.nodeNameMissing);
  const name = value.trim();
  if (name.length > 120 || name.includes("/") || name.includes("\\")) throw new HttpError(400, texts.nodeNameInvalid);
  return name;
}

function compareVersions(a: string, b: string): number {
  const parse = (v: string) =>
    v
      .split(/[.+-]/)
      .slice(0, 3)
      .map((part) => Number.parseInt(part, 10) || 0);
  const [x, y] = [parse(a), parse(b)];
  for (let i = 0; i < 3; i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return a.localeCompare(b);
}

// ---- routes --------------------------------------------------------------------------------------

type Access =
  /** No client header, no token: the install report, the update endpoint, downloads. */
  | "open"
  /** The desktop client's header, no token. */
  | "client"
  /** The desktop client's header and a valid session. */
  | "session";

interface Route {
  method: string;
  pattern: string[];
  access: Access;
  handle(ctx: RequestContext, params: string[], account: Account | null): Reply | Promise<Reply>;
}

export class ServiceApi {
  private readonly routes: Route[];

  constructor(
    private readonly store: () => ServiceStore,
    private readonly children: ChildSet,
  ) {
    const route = (method: string, path: string, access: Access, handle: Route["handle"]): Route => ({
      method,
      pattern: path.split("/").filter((part) => part !== ""),
      access,
      handle,
    });
    this.routes = [
      route("POST", "/api/login", "client", (ctx) => this.signIn(ctx)),
      route("POST", "/api/register", "client", (ctx) => this.register(ctx)),
      route("GET", "/api/session", "session", (_ctx, _p, account) => okReply(sessionData(account!))),
      route("GET", "/api/desktop/installs", "session", (_ctx, _p, account) => this.installStats(account!)),
      route("POST", "/api/desktop/installs", "open", (ctx) => this.installReport(ctx)),
      route("GET", "/api/desktop/update/:target/:arch/:version", "open", (ctx) => this.updateAnswer(ctx)),
      route("GET", "/api/student/assignments", "session", (_ctx, _p, account) => this.studentAssignments(account!)),
      route("GET", "/api/assignments/:id/workspace", "session", (_ctx, [id], account) => this.workspace(account!, id!)),
      route("PATCH", "/api/assignments/:id/workspace", "session", (ctx, [id], account) =>
        this.saveDraft(ctx, account!, id!),
      ),
      route("POST", "/api/assignments/:id/submissions", "session", (ctx, [id], account) =>
        this.handIn(ctx, account!, id!),
      ),
      route("GET", "/api/projects", "session", (_ctx, _p, account) => this.listProjects(account!)),
      route("POST", "/api/projects", "session", (ctx, _p, account) => this.createProject(ctx, account!)),
      route("GET", "/api/projects/:id", "session", (_ctx, [id], account) =>
        okReply(projectRecord(this.ownProject(account!, id!))),
      ),
      route("POST", "/api/projects/:id/nodes", "session", (ctx, [id], account) => this.createNode(ctx, account!, id!)),
      route("PATCH", "/api/projects/:id/nodes/:nodeId", "session", (ctx, [id, nodeId], account) =>
        this.changeNode(ctx, account!, id!, nodeId!),
      ),
      route("DELETE", "/api/projects/:id/nodes/:nodeId", "session", (_ctx, [id, nodeId], account) =>
        this.deleteNode(account!, id!, nodeId!),
      ),
      route("POST", "/api/collab/promote", "session", (ctx, _p, account) => this.promote(ctx, account!)),
      route("GET", "/downloads/:name", "open", (_ctx, [name]) => this.download(name!)),
    ];
  }

  async handle(ctx: RequestContext): Promise<Reply> {
    try {
      return await this.dispatch(ctx);
    } catch (error) {
      if (error instanceof HttpError) return errorReply(error.status, error.message);
      console.error("fake service: request failed", error);
      return errorReply(500, texts.serverError);
    }
  }

  private async dispatch(ctx: RequestContext): Promise<Reply> {
    const segments = ctx.path.split("/").filter((part) => part !== "");
    let pathKnown = false;
    for (const route of this.routes) {
      const params = matchRoute(route.pattern, segments);
      if (!params) continue;
      pathKnown = true;
      if (route.method !== ctx.method) continue;
      if (route.access !== "open" && header(ctx, "x-tavelorn-client") !== "desktop") {
        throw new HttpError(400, texts.clientRefused);
      }
      const account = route.access === "session" ? this.sessionAccount(ctx) : null;
      return await route.handle(ctx, params, account);
    }
    if (pathKnown) throw new HttpError(405, methodNotAllowed(ctx.method));
    if (!ctx.path.startsWith("/api/")) {
      return { status: 404, headers: { "content-type": "text/plain" }, body: "Not found", error: null };
    }
    throw new HttpError(404, texts.notFound);
  }

  private sessionAccount(ctx: RequestContext): Account {
    const authorization = header(ctx, "authorization") ?? "";
    const match = /^Bearer\s+(\S+)\s*$/i.exec(authorization);
    if (!match) throw new HttpError(401, texts.signInNeeded);
    const session = this.store().sessions.get(match[1]!);
    const account = session && this.store().accounts.get(session.accountId);
    if (!session || !account) throw new HttpError(401, texts.sessionUnknown);
    if (session.expired) throw new HttpError(401, texts.sessionExpired);
    return account;
  }

  // ---- accounts ----------------------------------------------------------------------------------

  private credentials(ctx: RequestContext): { email: string; password: string } {
    const body = objectBody(ctx);
    if (!isText(body.email) || body.email.trim() === "" || !isText(body.password) || body.password === "") {
      throw new HttpError(400, texts.credentialsMissing);
    }
    return { email: body.email.trim(), password: body.password };
  }

  private signIn(ctx: RequestContext): Reply {
    const { email, password } = this.credentials(ctx);
    const account = this.store().accountByEmail(email);
    if (!account || account.password !== password) throw new HttpError(401, texts.credentialsWrong);
    return okReply({ token: this.store().newSession(account.id) });
  }

  private register(ctx: RequestContext): Reply {
    const { email, password } = this.credentials(ctx);
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) throw new HttpError(400, texts.emailInvalid);
    if (password.length < 6) throw new HttpError(400, texts.passwordShort);
    const store = this.store();
    if (store.accountByEmail(email)) throw new HttpError(409, texts.emailTaken);
    const account: Account = { id: randomUUID(), email, name: "", role: "student", password };
    store.accounts.set(account.id, account);
    return okReply({ token: store.newSession(account.id) }, 201);
  }

  // ---- installs and updates ------------------------------------------------------------------------

  private installReport(ctx: RequestContext): Reply {
    const body = objectBody(ctx);
    const fields = ["installId", "version", "platform", "arch", "osVersion"] as const;
    if (!fields.every((field) => isText(body[field])) || (body.installId as string).trim() === "") {
      throw new HttpError(400, texts.installReportInvalid);
    }
    const [installId, version, platform, arch, osVersion] = fields.map((field) => body[field] as string);
    const now = new Date().toISOString();
    const installs = this.store().installs;
    const before = installs.get(installId!);
    installs.set(installId!, {
      installId: installId!,
      version: version!,
      platform: platform!,
      arch: arch!,
      osVersion: osVersion!,
      firstReportedAt: before?.firstReportedAt ?? now,
      lastReportedAt: now,
    });
    return okReply({ installId }, before ? 200 : 201);
  }

  private installStats(account: Account): Reply {
    if (account.role !== "teacher") throw new HttpError(403, texts.teachersOnly);
    const activeWindowDays = 30;
    const since = Date.now() - activeWindowDays * 24 * 60 * 60 * 1000;
    const byVersion = new Map<string, { version: string; installs: number; active: number }>();
    let active = 0;
    for (const install of this.store().installs.values()) {
      const isActive = Date.parse(install.lastReportedAt) >= since;
      if (isActive) active++;
      const entry = byVersion.get(install.version) ?? { version: install.version, installs: 0, active: 0 };
      entry.installs++;
      if (isActive) entry.active++;
      byVersion.set(install.version, entry);
    }
    const versions = [...byVersion.values()].sort((a, b) => compareVersions(b.version, a.version));
    const latest = versions[0] ?? null;
    const stats: InstallStats = {
      total: this.store().installs.size,
      active,
      activeWindowDays,
      latestVersion: latest?.version ?? null,
      onLatest: latest?.installs ?? 0,
      versions,
    };
    return okReply(stats);
  }

  private updateAnswer(ctx: RequestContext): Reply {
    const update = this.store().update;
    if (!update) return { status: 204, headers: {}, body: "", error: null };
    const answer: UpdateAnswer = {
      version: update.version,
      notes: update.notes ?? null,
      date: update.date ?? null,
      url: update.url ?? `${ctx.origin}/downloads/${encodeURIComponent(packageName(update))}`,
      signature: update.signature,
    };
    return { status: 200, headers: JSON_HEADERS, body: JSON.stringify(answer), error: null };
  }

  private download(name: string): Reply {
    const update = this.store().update;
    if (!update || packageName(update) !== name) {
      return { status: 404, headers: { "content-type": "text/plain" }, body: "Not found", error: null };
    }
    return {
      status: 200,
      headers: { "content-type": "application/octet-stream" },
      body: Buffer.from(update.packageBase64, "base64"),
      error: null,
    };
  }

  // ---- assignments ---------------------------------------------------------------------------------

  private assigned(account: Account, id: string): Assignment {
    if (account.role !== "student") throw new HttpError(403, texts.studentsOnly);
    const assignment = this.store().assignments.get(id);
    if (!assignment || !this.store().isAssigned(assignment, account)) throw new HttpError(404, texts.assignmentUnknown);
    return assignment;
  }

  private studentAssignments(account: Account): Reply {
    if (account.role !== "student") throw new HttpError(403, texts.studentsOnly);
    const store = this.store();
    const list: StudentAssignment[] = [...store.assignments.values()]
      .filter((assignment) => store.isAssigned(assignment, account))
      .sort((a, b) => a.sortOrder - b.sortOrder)
      .map((assignment) => {
        const progress = store.progressOf(account, assignment);
        return {
          id: assignment.id,
          name: assignment.name,
          teacherName: assignment.teacherName,
          sortOrder: assignment.sortOrder,
          status: progress.status,
          bestPoints: progress.bestPoints,
          deadlineState: assignment.deadlineState,
        };
      });
    return okReply(list);
  }

  private workspace(account: Account, id: string): Reply {
    const assignment = this.assigned(account, id);
    const workspace: AssignmentWorkspace = {
      assignmentId: assignment.id,
      name: assignment.name,
      language: assignment.language,
      entryFileName: assignment.entryFileName,
      instructions: assignment.instructions,
      file: { content: assignment.starter },
      totalPoints: assignment.totalPoints,
      deadlineAt: assignment.deadlineAt,
      // Hidden tests keep their input and expected output to the service.
      tests: assignment.tests.map((test) =>
        test.visibility === "hidden" ? { ...test, input: null, expectedOutput: null } : { ...test },
      ),
    };
    return okReply(workspace);
  }

  private saveDraft(ctx: RequestContext, account: Account, id: string): Reply {
    const assignment = this.assigned(account, id);
    const file = submissionFile(objectBody(ctx).file);
    if (assignment.deadlineState === "closed") throw new HttpError(403, texts.deadlineClosed);
    const store = this.store();
    const savedAt = new Date().toISOString();
    store.drafts.set(`${account.id}\n${assignment.id}`, {
      email: account.email,
      assignmentId: assignment.id,
      file,
      savedAt,
    });
    const progress = store.progressOf(account, assignment);
    if (progress.status === "not_started") progress.status = "in_progress";
    return okReply({ assignmentId: assignment.id, savedAt });
  }

  private async handIn(ctx: RequestContext, account: Account, id: string): Promise<Reply> {
    const store = this.store();
    const body = objectBody(ctx);
    const key = body.idempotencyKey;
    if (!isText(key) || key.trim() === "") throw new HttpError(400, texts.keyMissing);
    const same = (owner: { accountId: string; assignmentId: string }) => {
      if (owner.accountId !== account.id || owner.assignmentId !== id) throw new HttpError(409, texts.keyReused);
    };
    // A key seen before gets the verdict it got then, also while that hand-in is still being marked.
    const known = store.submissionsByKey.get(key);
    if (known) {
      same({ accountId: known.accountId, assignmentId: known.record.assignmentId });
      return okReply(known.record.verdict);
    }
    const pending = store.pendingHandIns.get(key);
    if (pending) {
      same(pending);
      return okReply((await pending.done).verdict);
    }
    const assignment = this.assigned(account, id);
    const file = submissionFile(body.file);
    if (assignment.deadlineState === "closed") throw new HttpError(403, texts.deadlineClosed);
    const fileName = isPlainFileName(file.name) ? file.name : assignment.entryFileName;
    if (!isPlainFileName(fileName)) throw new HttpError(400, texts.fileNameInvalid);

    const done = (async (): Promise<SubmissionRecord> => {
      let verdict: SubmissionVerdict;
      let markedBy: SubmissionRecord["markedBy"];
      if (assignment.verdict) {
        verdict = structuredClone(assignment.verdict);
        markedBy = "fixed";
      } else {
        const tests = assignment.tests;
        const results = await markSubmission(
          { language: assignment.language, fileName, content: file.content, tests },
          this.children,
        );
        verdict = { completed: results.length > 0 && results.every((r) => r.passed), validation: { results } };
        markedBy = "run";
      }
      const record: SubmissionRecord = {
        id: randomUUID(),
        email: account.email,
        assignmentId: assignment.id,
        idempotencyKey: key,
        file: { name: file.name, content: file.content, language: file.language },
        verdict,
        markedBy,
        receivedAt: new Date().toISOString(),
      };
      store.submissions.push(record);
      store.submissionsByKey.set(key, { accountId: account.id, record });
      recordProgress(store.progressOf(account, assignment), assignment, verdict);
      return record;
    })();
    store.pendingHandIns.set(key, { accountId: account.id, assignmentId: assignment.id, done });
    try {
      return okReply((await done).verdict);
    } catch (error) {
      console.error("fake service: marking failed", error);
      throw new HttpError(500, texts.markingFailed);
    } finally {
      store.pendingHandIns.delete(key);
    }
  }

  // ---- workspaces ----------------------------------------------------------------------------------

  private ownProject(account: Account, id: string): StoredProject {
    const project = this.store().projects.get(id);
    // Another user's workspace is as unknown as one that never was.
    if (!project || project.ownerId !== account.id) throw new HttpError(404, texts.projectUnknown);
    return project;
  }

  private listProjects(account: Account): Reply {
    const list = [...this.store().projects.values()]
      .filter((project) => project.ownerId === account.id)
      .map(({ id, name, createdAt, updatedAt }) => ({ id, name, createdAt, updatedAt }));
    return okReply(list);
  }

  private newProject(account: Account, name: unknown): StoredProject {
    if (!isText(name) || name.trim() === "") throw new HttpError(400, texts.projectNameMissing);
    if (name.trim().length > 160) throw new HttpError(400, texts.projectNameLong);
    const now = new Date().toISOString();
    const project: StoredProject = {
      id: randomUUID(),
      ownerId: account.id,
      name: name.trim(),
      createdAt: now,
      updatedAt: now,
      nodes: [],
    };
    return project;
  }

  private createProject(ctx: RequestContext, account: Account): Reply {
    const project = this.newProject(account, objectBody(ctx).name);
    this.store().projects.set(project.id, project);
    return okReply({ id: project.id }, 201);
  }

  private checkFreeName(project: StoredProject, parentId: string | null, name: string, except: string | null) {
    const lower = name.toLowerCase();
    const taken = project.nodes.some(
      (node) => node.parentId === parentId && node.id !== except && node.name.toLowerCase() === lower,
    );
    if (taken) throw new HttpError(409, texts.nodeNameTaken);
  }

  private parentFolder(project: StoredProject, parentId: unknown): string | null {
    if (parentId === undefined || parentId === null) return null;
    if (!isText(parentId)) throw new HttpError(400, texts.parentUnknown);
    const parent = project.nodes.find((node) => node.id === parentId);
    if (!parent) throw new HttpError(404, texts.parentUnknown);
    if (parent.type !== "folder") throw new HttpError(400, texts.parentNotFolder);
    return parent.id;
  }

  private nextSortOrder(project: StoredProject, parentId: string | null): number {
    const siblings = project.nodes.filter((node) => node.parentId === parentId);
    return siblings.length === 0 ? 0 : Math.max(...siblings.map((node) => node.sortOrder)) + 1;
  }

  private addNode(project: StoredProject, fields: Omit<ProjectNode, "id" | "projectId" | "sortOrder">): ProjectNode {
    this.checkFreeName(project, fields.parentId, fields.name, null);
    const node: ProjectNode = {
      id: randomUUID(),
      projectId: project.id,
      ...fields,
      sortOrder: this.nextSortOrder(project, fields.parentId),
    };
    project.nodes.push(node);
    project.updatedAt = new Date().toISOString();
    return node;
  }

  private createNode(ctx: RequestContext, account: Account, id: string): Reply {
    const project = this.ownProject(account, id);
    const body = objectBody(ctx);
    if (body.type !== "file" && body.type !== "folder") throw new HttpError(400, texts.nodeTypeInvalid);
    const name = nodeName(body.name);
    const parentId = this.parentFolder(project, body.parentId);
    if (body.type === "folder" && body.content !== undefined && body.content !== null) {
      throw new HttpError(400, texts.folderContent);
    }
    if (body.content !== undefined && body.content !== null && !isText(body.content)) {
      throw new HttpError(400, texts.contentNotText);
    }
    const language = languageValue(body.language);
    const node =
      body.type === "folder"
        ? this.addNode(project, { parentId, type: "folder", name, content: null, language: null })
        : this.addNode(project, {
            parentId,
            type: "file",
            name,
            content: (body.content as string | undefined) ?? "",
            language,
          });
    return okReply({ ...node }, 201);
  }

  private changeNode(ctx: RequestContext, account: Account, id: string, nodeId: string): Reply {
    const project = this.ownProject(account, id);
    const node = project.nodes.find((candidate) => candidate.id === nodeId);
    if (!node) throw new HttpError(404, texts.nodeUnknown);
    const body = objectBody(ctx);
    const moving = "parentId" in body;
    if (body.content === undefined && body.name === undefined && !moving)
      throw new HttpError(400, texts.nothingToChange);
    // Everything is checked before anything changes.
    if (body.content !== undefined) {
      if (node.type === "folder") throw new HttpError(400, texts.folderContent);
      if (!isText(body.content)) throw new HttpError(400, texts.contentNotText);
    }
    const name = body.name !== undefined ? nodeName(body.name) : node.name;
    let parentId = node.parentId;
    if (moving) {
      parentId = this.parentFolder(project, body.parentId);
      if (parentId !== null && subtreeIds(project, node.id).has(parentId)) {
        throw new HttpError(400, texts.moveIntoItself);
      }
    }
    this.checkFreeName(project, parentId, name, node.id);
    if (isText(body.content)) node.content = body.content;
    node.name = name;
    if (parentId !== node.parentId) {
      node.sortOrder = this.nextSortOrder(project, parentId);
      node.parentId = parentId;
    }
    project.updatedAt = new Date().toISOString();
    return okReply({ ...node });
  }

  private deleteNode(account: Account, id: string, nodeId: string): Reply {
    const project = this.ownProject(account, id);
    if (!project.nodes.some((node) => node.id === nodeId)) throw new HttpError(404, texts.nodeUnknown);
    const gone = subtreeIds(project, nodeId);
    project.nodes = project.nodes.filter((node) => !gone.has(node.id));
    project.updatedAt = new Date().toISOString();
    return okReply({ deleted: [...gone] });
  }

  private promote(ctx: RequestContext, account: Account): Reply {
    const body = objectBody(ctx);
    const name = nodeName(body.name);
    if (!isText(body.content)) throw new HttpError(400, texts.contentNotText);
    const language = languageValue(body.language);
    const project = this.newProject(account, name);
    this.addNode(project, { parentId: null, type: "file", name, content: body.content, language });
    this.store().projects.set(project.id, project);
    return okReply({ projectId: project.id }, 201);
  }
}

function matchRoute(pattern: string[], segments: string[]): string[] | null {
  if (pattern.length !== segments.length) return null;
  const params: string[] = [];
  for (let i = 0; i < pattern.length; i++) {
    const part = pattern[i]!;
    const segment = segments[i]!;
    if (part.startsWith(":")) {
      let value = segment;
      try {
        value = decodeURIComponent(segment);
      } catch {
        // kept as sent
      }
      params.push(value);
    } else if (part !== segment) {
      return null;
    }
  }
  return params;
}

/** The node and every node below it. */
function subtreeIds(project: StoredProject, nodeId: string): Set<string> {
  const ids = new Set([nodeId]);
  const work = [nodeId];
  while (work.length > 0) {
    const parent = work.pop()!;
    for (const node of project.nodes) {
      if (node.parentId === parent && !ids.has(node.id)) {
        ids.add(node.id);
        work.push(node.id);
      }
    }
  }
  return ids;
}

function packageName(update: { version: string; fileName?: string }): string {
  return update.fileName ?? `tavelorn-${update.version}.pkg`;
}

/** A marked hand-in moves the student's progress: passed when complete, else submitted. */
function recordProgress(
  progress: { status: string; bestPoints: number | null },
  assignment: Assignment,
  verdict: SubmissionVerdict,
) {
  const results = verdict.validation?.results;
  const awarded = results
    ? results.reduce((sum, r) => sum + (r.pointsAwarded ?? 0), 0)
    : verdict.completed
      ? assignment.totalPoints
      : null;
  if (awarded !== null) progress.bestPoints = Math.max(progress.bestPoints ?? 0, awarded);
  if (verdict.completed) progress.status = "passed";
  else if (progress.status !== "passed") progress.status = "submitted";
}
