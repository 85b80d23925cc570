// The teaching web service: one wrapper for every request (token, client header, envelope, time-out) and
// one function per endpoint. It keeps no cache and never retries; the queue and the sync decide that.
import { parseJson } from "../base/parseJson";
import { request } from "../host/http";
import { CommandError, ownErrorMessage } from "../host/runtime";
import type { Project, ProjectNode, Role } from "./offlineStore";

/** A failure of the service or of the way to it; status 0 when no reply came. */
export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "ApiError";
  }
}

const TOKEN_KEY = "tavelorn.token";
/** A request that has not been answered by then has failed: nothing may wait on it for ever. */
export const REQUEST_TIMEOUT_MS = 30_000;
let requestTimeoutMs = REQUEST_TIMEOUT_MS;

/** For tests: a shorter wait for every request (null: the product's again). */
export function setRequestTimeout(ms: number | null) {
  requestTimeoutMs = ms ?? REQUEST_TIMEOUT_MS;
}

const NO_CONNECTION = "No connection to Tavelorn.";
const UNREADABLE = "The server sent something unreadable.";
const TOO_OLD = "This server is too old for the desktop app. Update it and try again.";
const REDIRECTED = "The Tavelorn service answered with a redirect to another address, which is not followed.";
// How the host refuses an address outside the fetch scope, followed by the address. The service's own
// addresses lie in the scope, so a refusal naming another address is that of a redirect the service
// answered with.
const SCOPE_REFUSAL = "url not allowed on the configured scope: ";

function isRefusedRedirect(failure: unknown, url: string): boolean {
  if (!(failure instanceof CommandError) || !failure.message.startsWith(SCOPE_REFUSAL)) return false;
  return failure.message.slice(SCOPE_REFUSAL.length) !== url;
}

export function serviceOrigin(): string {
  return (import.meta.env.VITE_TAVELORN_SERVICE_ORIGIN as string | undefined) || "https://tavelorn.app";
}

export function storedToken(): string | null {
  return window.localStorage.getItem(TOKEN_KEY);
}

export function clearToken(): void {
  window.localStorage.removeItem(TOKEN_KEY);
}

function storeToken(token: string): void {
  window.localStorage.setItem(TOKEN_KEY, token);
}

export interface ApiRequestOptions {
  method?: string;
  /** A JSON text. */
  body?: string;
  headers?: Record<string, string>;
  timeoutMs?: number;
}

/** Sends one request to the service and answers the envelope's data. */
export async function apiRequest<T>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  const token = storedToken();
  const headers = new Headers({ "Content-Type": "application/json", "x-tavelorn-client": "desktop" });
  if (token) headers.set("Authorization", `Bearer ${token}`);
  // The caller's own headers replace the client's of the same name, whatever their letter case.
  for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);

  const timeout = new AbortController();
  const timer = setTimeout(() => timeout.abort(), options.timeoutMs ?? requestTimeoutMs);
  const url = `${serviceOrigin()}${path}`;
  let status: number;
  let body: Uint8Array;
  try {
    const answer = await request(url, {
      method: options.method ?? "GET",
      headers,
      body: options.body ?? null,
      signal: timeout.signal,
    });
    status = answer.head.status;
    body = answer.body;
    // Forget the token this request carried; one stored since (a new sign-in) stays.
    if (status === 401 && storedToken() === token) clearToken();
  } catch (failure) {
    throw new ApiError(isRefusedRedirect(failure, url) ? REDIRECTED : NO_CONNECTION, 0);
  } finally {
    clearTimeout(timer);
  }

  let envelope: unknown;
  try {
    // A large answer (a workspace of many files) is parsed away from the page's thread.
    envelope = await parseJson(body);
  } catch {
    throw new ApiError(UNREADABLE, status);
  }
  if (!envelope || typeof envelope !== "object") throw new ApiError(UNREADABLE, status);
  const { ok, data, error } = envelope as { ok?: unknown; data?: unknown; error?: unknown };
  if (ok !== true) throw new ApiError(typeof error === "string" && error ? error : UNREADABLE, status);
  return data as T;
}

/** What the user reads for a failure: the service's own text, else the caller's sentence (and the reason an interface error gives). */
export function userErrorText(error: unknown, fallback: string): string {
  if (error instanceof ApiError) return error.message;
  const message = ownErrorMessage(error);
  return message === null ? fallback : `${fallback} ${message}`;
}

// ---- Records --------------------------------------------------------------------------------------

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

export interface WorkspaceTest {
  id: string;
  visibility: "visible" | "hidden";
  input: string | null;
  expectedOutput: string | null;
  points: number;
  timeoutMs?: number | null;
  sortOrder: number;
}

export interface AssignmentWorkspace {
  assignmentId: string;
  name: string;
  language: string;
  entryFileName: string;
  /** The instructions as a rich-text document. */
  instructions: unknown;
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

export interface TestVerdict {
  passed?: boolean;
  pointsAwarded?: number;
  pointsAvailable?: number;
}

export interface SubmissionVerdict {
  completed: boolean;
  validation?: { results?: TestVerdict[] };
}

export interface VerdictSummary {
  awarded: number;
  available: number;
  failed: number;
}

/** An entry of the workspace list: what the service sent, unchecked (an id can arrive as a number). */
export interface ListedProject {
  id: unknown;
  name?: unknown;
}

export interface NewProjectNode {
  parentId: string | null;
  type: "file" | "folder";
  name: string;
  language: string | null;
  content?: string;
}

export interface PromoteRequest {
  name: string;
  content: string;
  language: string | null;
}

/** The teachers' install statistics, passed through to the settings screen as the service sends them. */
export type InstallStats = Record<string, unknown>;

export function summarizeVerdict(verdict: SubmissionVerdict): VerdictSummary {
  const results = verdict.validation?.results ?? [];
  return {
    awarded: results.reduce((sum, result) => sum + (result.pointsAwarded ?? 0), 0),
    available: results.reduce((sum, result) => sum + (result.pointsAvailable ?? 0), 0),
    failed: results.filter((result) => result.passed !== true).length,
  };
}

export const projectPageUrl = (projectId: string) => `${serviceOrigin()}/projects/${projectId}`;

// ---- Endpoints -------------------------------------------------------------------------------------

const id = encodeURIComponent;
const json = (method: string, body: unknown): ApiRequestOptions => ({ method, body: JSON.stringify(body) });

async function signInAt(path: string, email: string, password: string): Promise<SessionData> {
  clearToken();
  const { token } = (await apiRequest<{ token?: unknown } | null>(path, json("POST", { email, password }))) ?? {};
  if (typeof token !== "string" || token === "") throw new ApiError(TOO_OLD, 0);
  storeToken(token);
  try {
    return await fetchSession();
  } catch (error) {
    clearToken();
    throw error;
  }
}

export const signIn = (email: string, password: string) => signInAt("/api/login", email, password);
export const createAccount = (email: string, password: string) => signInAt("/api/register", email, password);
export const fetchSession = () => apiRequest<SessionData>("/api/session");
export const fetchInstallStats = () => apiRequest<InstallStats>("/api/desktop/installs");
export const fetchStudentAssignments = () => apiRequest<StudentAssignment[]>("/api/student/assignments");

export const fetchAssignmentWorkspace = (assignmentId: string) =>
  apiRequest<AssignmentWorkspace>(`/api/assignments/${id(assignmentId)}/workspace`);

export async function syncAssignmentDraft(assignmentId: string, file: SubmissionFile): Promise<void> {
  await apiRequest(
    `/api/assignments/${id(assignmentId)}/workspace`,
    json("PATCH", { file: { ...file, sortOrder: 0 } }),
  );
}

export const submitAssignment = (assignmentId: string, idempotencyKey: string, file: SubmissionFile) =>
  apiRequest<SubmissionVerdict>(
    `/api/assignments/${id(assignmentId)}/submissions`,
    json("POST", { idempotencyKey, file }),
  );

export const fetchProject = (projectId: string) => apiRequest<Project>(`/api/projects/${id(projectId)}`);

/** The online workspaces as the service lists them, in its order; the caller checks each entry's fields. */
export const fetchProjectList = () => apiRequest<ListedProject[]>("/api/projects");

export async function createProject(name: string): Promise<Project> {
  const created = await apiRequest<{ id: string }>("/api/projects", json("POST", { name }));
  return fetchProject(created.id);
}

export const createProjectNode = (projectId: string, node: NewProjectNode) =>
  apiRequest<ProjectNode>(`/api/projects/${id(projectId)}/nodes`, json("POST", node));

const patchNode = async (projectId: string, nodeId: string, change: object) => {
  await apiRequest(`/api/projects/${id(projectId)}/nodes/${id(nodeId)}`, json("PATCH", change));
};

export const saveProjectNodeContent = (projectId: string, nodeId: string, content: string) =>
  patchNode(projectId, nodeId, { content });
export const renameProjectNode = (projectId: string, nodeId: string, name: string) =>
  patchNode(projectId, nodeId, { name });
export const moveProjectNode = (projectId: string, nodeId: string, parentId: string | null) =>
  patchNode(projectId, nodeId, { parentId });

export async function deleteProjectNode(projectId: string, nodeId: string): Promise<void> {
  await apiRequest(`/api/projects/${id(projectId)}/nodes/${id(nodeId)}`, { method: "DELETE" });
}

export const promoteLocalFile = (request: PromoteRequest) =>
  apiRequest<{ projectId: string }>("/api/collab/promote", json("POST", request));
