// A full sync: check the network and the sign-in, send the queue, then download the assignments and
// the online workspaces at once, and say in one sentence how it went.
import {
  ApiError,
  fetchAssignmentWorkspace,
  fetchProject,
  fetchProjectList,
  fetchSession,
  fetchStudentAssignments,
  saveProjectNodeContent,
  type AssignmentWorkspace,
  type StudentAssignment,
} from "./apiClient";
import { nowIso } from "./clock";
import {
  deletePushedProjectSave,
  listCachedProjects,
  listPendingProjectSaves,
  replaceCachedAssignments,
  replaceCachedProjects,
  type AssignmentTest,
  type CachedAssignment,
  type Project,
  type ProjectNode,
} from "./offlineStore";
import { drainOutboundQueue, outboundQueueSummary, type DrainResult, type SubmissionOutcome } from "./outboundQueue";

export type SyncPhase = "offline" | "signed-out" | "failed" | "done";

export interface AssignmentSyncResult {
  synced: number;
  skippedHidden: number;
  skippedNames: string[];
}

export interface SyncResult {
  phase: SyncPhase;
  message: string;
  at: string;
  assignments: AssignmentSyncResult | null;
  queued: number;
  submissions: SubmissionOutcome[];
}

export const DEFAULT_TEST_TIMEOUT_MS = 2000;

/** The largest text taken from the service (a starter, a workspace file): the editor's limit for local files. */
export const MAX_SERVICE_TEXT_BYTES = 8 * 1024 * 1024;

/** Whether a text's UTF-8 form is over `MAX_SERVICE_TEXT_BYTES`. */
export function overTextLimit(text: string | null | undefined, limit = MAX_SERVICE_TEXT_BYTES): boolean {
  if (text === null || text === undefined) return false;
  // Each UTF-16 unit takes 1 to 3 bytes (a pair of them 4): most texts are decided by their length.
  if (text.length > limit) return true;
  if (text.length * 3 <= limit) return false;
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    bytes += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xd800 && unit < 0xe000) ? 2 : 3;
  }
  return bytes > limit;
}

/** How the sync's message names the items it left out for their size. */
export const tooLargeNote = (items: readonly string[]) => `${items.join(", ")} left out (over 8 MiB)`;

/** How the sync's message names the items it left out because a field of theirs cannot be read. */
export const unreadableNote = (items: readonly string[]) => `${items.join(", ")} left out (unreadable)`;

const isText = (value: unknown): value is string => typeof value === "string";
const isTextOrNull = (value: unknown) => value === null || value === undefined || typeof value === "string";
// A number the cache can hold: JSON's 1e400 arrives as Infinity, which the store cannot write.
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isNumberOrNull = (value: unknown) => value === null || value === undefined || isNumber(value);

/** Whether the cache can hold an assignment as the service sent it: every field it keeps has its type. */
export function readableAssignment(workspace: AssignmentWorkspace, listed: StudentAssignment): boolean {
  return (
    isText(workspace.assignmentId) &&
    isText(workspace.name) &&
    isText(workspace.language) &&
    isText(workspace.entryFileName) &&
    typeof workspace.file === "object" &&
    workspace.file !== null &&
    isText(workspace.file.content) &&
    isNumber(workspace.totalPoints) &&
    isTextOrNull(workspace.deadlineAt) &&
    Array.isArray(workspace.tests) &&
    workspace.tests.every(
      (test) =>
        typeof test === "object" &&
        test !== null &&
        (test.visibility !== "visible" ||
          test.expectedOutput === null ||
          (isText(test.id) &&
            isTextOrNull(test.input) &&
            isText(test.expectedOutput) &&
            isNumber(test.points) &&
            isNumberOrNull(test.timeoutMs) &&
            isNumber(test.sortOrder))),
    ) &&
    isText(listed.teacherName) &&
    isNumber(listed.sortOrder) &&
    isText(listed.status) &&
    isNumberOrNull(listed.bestPoints) &&
    isText(listed.deadlineState)
  );
}

function readableNode(node: ProjectNode): boolean {
  return (
    typeof node === "object" &&
    node !== null &&
    isText(node.id) &&
    isText(node.projectId) &&
    (node.parentId === null || isText(node.parentId)) &&
    (node.type === "file" || node.type === "folder") &&
    isText(node.name) &&
    isTextOrNull(node.content) &&
    isTextOrNull(node.language) &&
    isNumber(node.sortOrder)
  );
}

/**
 * The workspaces without what the cache cannot hold, and how the message names that: a workspace whose own
 * fields cannot be read, and a file or folder with a field that cannot be read (a folder with everything in it).
 */
export function withoutUnreadable(projects: readonly Project[]): { projects: Project[]; unreadable: string[] } {
  const unreadable: string[] = [];
  const kept: Project[] = [];
  for (const project of projects) {
    const named = isText(project?.name) ? project.name : isText(project?.id) ? project.id : "a workspace";
    if (
      typeof project !== "object" ||
      project === null ||
      !isText(project.id) ||
      !isText(project.name) ||
      !isText(project.createdAt) ||
      !isText(project.updatedAt) ||
      !Array.isArray(project.files)
    ) {
      unreadable.push(`"${named}"`);
      continue;
    }
    const dropped = new Set<unknown>();
    for (const node of project.files) {
      if (readableNode(node)) continue;
      dropped.add(node?.id);
      const label = isText(node?.name) ? node.name : isText(node?.id) ? node.id : "an item";
      unreadable.push(`"${label}" in "${project.name}"`);
    }
    if (dropped.size === 0) {
      kept.push(project);
      continue;
    }
    // What lies inside a folder that was left out goes with it.
    let files = project.files.filter((node) => readableNode(node) && !dropped.has(node.id));
    for (let before = -1; before !== files.length;) {
      before = files.length;
      for (const node of files) if (node.parentId !== null && dropped.has(node.parentId)) dropped.add(node.id);
      files = files.filter((node) => !dropped.has(node.id));
    }
    kept.push({ ...project, files });
  }
  return { projects: kept, unreadable };
}

export function failureReason(error: unknown): string {
  if (error instanceof ApiError) return error.message;
  if (error instanceof Error && error.message) return error.message;
  return "no reason given";
}

/** The cache's row of an assignment and its visible tests that have an expected output. */
export function toCachedAssignment(
  workspace: AssignmentWorkspace,
  listed: StudentAssignment,
): { assignment: Omit<CachedAssignment, "syncedAt">; tests: AssignmentTest[] } {
  return {
    assignment: {
      id: workspace.assignmentId,
      name: workspace.name,
      teacherName: listed.teacherName,
      language: workspace.language,
      entryFileName: workspace.entryFileName,
      instructionsJson: JSON.stringify(workspace.instructions),
      starterContent: workspace.file.content,
      totalPoints: workspace.totalPoints,
      deadlineAt: workspace.deadlineAt,
      sortOrder: listed.sortOrder,
      status: listed.status,
      bestPoints: listed.bestPoints,
      deadlineState: listed.deadlineState,
    },
    tests: workspace.tests
      .filter((test) => test.visibility === "visible" && test.expectedOutput !== null)
      .map((test) => ({
        id: test.id,
        input: test.input,
        expectedOutput: test.expectedOutput!,
        points: test.points,
        timeoutMs: test.timeoutMs ?? DEFAULT_TEST_TIMEOUT_MS,
        sortOrder: test.sortOrder,
      })),
  };
}

/**
 * Downloads the student's assignments; the cache changes only once every request has succeeded. An
 * assignment whose starter is over the text limit is left out, named in `tooLarge`.
 */
async function downloadAssignments(): Promise<{
  result: AssignmentSyncResult;
  tooLarge: string[];
  unreadable: string[];
}> {
  const listed = await fetchStudentAssignments();
  const assignments: Omit<CachedAssignment, "syncedAt">[] = [];
  const tests = new Map<string, AssignmentTest[]>();
  const skippedNames: string[] = [];
  const tooLarge: string[] = [];
  const unreadable: string[] = [];
  for (const entry of listed) {
    const workspace = await fetchAssignmentWorkspace(entry.id);
    if (Array.isArray(workspace?.tests) && workspace.tests.some((test) => test?.visibility === "hidden")) {
      skippedNames.push(entry.name);
      continue;
    }
    if (!readableAssignment(workspace, entry)) {
      unreadable.push(`"${entry.name}"`);
      continue;
    }
    if (overTextLimit(workspace.file.content)) {
      tooLarge.push(`"${entry.name}"`);
      continue;
    }
    const cached = toCachedAssignment(workspace, entry);
    assignments.push(cached.assignment);
    tests.set(cached.assignment.id, cached.tests);
  }
  await replaceCachedAssignments(assignments, tests);
  return {
    result: { synced: assignments.length, skippedHidden: skippedNames.length, skippedNames },
    tooLarge,
    unreadable,
  };
}

/** Downloads the student's assignments; the cache changes only once every request has succeeded. */
export async function syncAssignments(): Promise<AssignmentSyncResult> {
  return (await downloadAssignments()).result;
}

/** The workspaces without their files whose text is over the limit, and how the message names those. */
export function withoutLargeFiles(projects: readonly Project[]): { projects: Project[]; tooLarge: string[] } {
  const tooLarge: string[] = [];
  const kept = projects.map((project) => {
    const large = project.files.filter((node) => overTextLimit(node.content));
    if (large.length === 0) return project;
    for (const node of large) tooLarge.push(`"${node.name}" in "${project.name}"`);
    return { ...project, files: project.files.filter((node) => !large.includes(node)) };
  });
  return { projects: kept, tooLarge };
}

/**
 * Sends the workspace saves made here, oldest first; the first failure ends it. A save is forgotten
 * only while it still holds what was sent, so a newer save made meanwhile stays waiting.
 */
export async function pushPendingProjectSaves(): Promise<void> {
  for (const save of await listPendingProjectSaves()) {
    await saveProjectNodeContent(save.projectId, save.nodeId, save.content);
    await deletePushedProjectSave(save.nodeId, save.content);
  }
}

/**
 * Every listed workspace in full, in the service's order, each fetched on its own so that one the service
 * cannot give leaves the others: a listed entry whose id is no text (a number, which JSON may round) is not
 * asked for and is named in `unreadable`; one whose download fails keeps its cached copy and is named with
 * the reason in `failed`. Only when every download fails does this fail, with the first reason.
 */
async function fetchEachProject(): Promise<{ projects: Project[]; unreadable: string[]; failed: string[] }> {
  const unreadable: string[] = [];
  const listed = (await fetchProjectList()).filter((entry): entry is { id: string; name?: unknown } => {
    if (isText(entry?.id)) return true;
    unreadable.push(`"${isText(entry?.name) ? entry.name : "a workspace"}"`);
    return false;
  });
  const downloads = await Promise.allSettled(listed.map((entry) => fetchProject(entry.id)));
  const firstFailure = downloads.find((download) => download.status === "rejected");
  if (!firstFailure)
    return {
      projects: downloads.map((download) => (download as PromiseFulfilledResult<Project>).value),
      unreadable,
      failed: [],
    };
  if (downloads.every((download) => download.status === "rejected")) throw firstFailure.reason;

  const cached = new Map((await listCachedProjects()).map((project) => [project.id, project]));
  const projects: Project[] = [];
  const failed: string[] = [];
  downloads.forEach((download, index) => {
    if (download.status === "fulfilled") {
      projects.push(download.value);
      return;
    }
    const entry = listed[index]!;
    const kept = cached.get(entry.id);
    if (kept) projects.push(kept);
    const named = isText(entry.name) ? entry.name : (kept?.name ?? entry.id);
    failed.push(`"${named}" left out (${failureReason(download.reason)})`);
  });
  return { projects, unreadable, failed };
}

/**
 * Pushes the waiting saves, then replaces the cached workspaces with the service's; a file whose text is
 * over the limit is left out, named in `tooLarge`, what has a field that cannot be read, in `unreadable`,
 * and a workspace the service failed to give, with its reason, in `failed`.
 */
async function downloadProjects(): Promise<{
  projects: Project[];
  tooLarge: string[];
  unreadable: string[];
  failed: string[];
}> {
  await pushPendingProjectSaves();
  const fetched = await fetchEachProject();
  const readable = withoutUnreadable(fetched.projects);
  const downloaded = withoutLargeFiles(readable.projects);
  await replaceCachedProjects(downloaded.projects);
  return { ...downloaded, unreadable: [...fetched.unreadable, ...readable.unreadable], failed: fetched.failed };
}

/** Pushes the waiting saves, then replaces the cached workspaces with the service's. */
export async function refreshProjects(): Promise<Project[]> {
  return (await downloadProjects()).projects;
}

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;

export async function runFullSync(): Promise<SyncResult> {
  const queued = (await outboundQueueSummary()).waiting;
  const result = (phase: SyncPhase, message: string, rest: Partial<SyncResult> = {}): SyncResult => ({
    phase,
    message,
    at: nowIso(),
    assignments: null,
    queued,
    submissions: [],
    ...rest,
  });

  if (!navigator.onLine) return result("offline", "You are offline. Your saved work is here and ready.");
  let role: string;
  try {
    role = (await fetchSession()).role;
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) {
      return result("signed-out", "Your session has expired. Sign in again to sync.");
    }
    return result("offline", "Tavelorn could not reach the server. Working from saved work.");
  }

  let drain: DrainResult;
  let drainError: unknown = null;
  try {
    drain = await drainOutboundQueue();
  } catch (error) {
    drainError = error;
    drain = { sent: 0, failed: 1, remaining: queued, submissions: [] };
  }

  const [assignmentsDownload, projectsDownload] = await Promise.allSettled([
    role === "student" ? downloadAssignments() : Promise.resolve(null),
    downloadProjects(),
  ]);
  const settled = <T, U>(outcome: PromiseSettledResult<T>, value: (done: T) => U): PromiseSettledResult<U> =>
    outcome.status === "fulfilled" ? { status: "fulfilled", value: value(outcome.value) } : outcome;
  const assignmentsDone = settled(assignmentsDownload, (done) => done?.result ?? null);
  const projectsDone = settled(projectsDownload, (done) => done.projects);
  const tooLarge = [
    ...(assignmentsDownload.status === "fulfilled" ? (assignmentsDownload.value?.tooLarge ?? []) : []),
    ...(projectsDownload.status === "fulfilled" ? projectsDownload.value.tooLarge : []),
  ];
  const unreadable = [
    ...(assignmentsDownload.status === "fulfilled" ? (assignmentsDownload.value?.unreadable ?? []) : []),
    ...(projectsDownload.status === "fulfilled" ? projectsDownload.value.unreadable : []),
  ];

  const notes: string[] = [];
  if (assignmentsDone.status === "rejected") notes.push(`assignments (${failureReason(assignmentsDone.reason)})`);
  if (projectsDone.status === "rejected") notes.push(`workspaces (${failureReason(projectsDone.reason)})`);
  if (drain.failed > 0) {
    const lastError = (await outboundQueueSummary()).lastError;
    const reason = lastError ?? (drainError !== null ? failureReason(drainError) : "sending failed");
    notes.push(`queued work (${reason})`);
  }
  const fromDrain = { queued: drain.remaining, submissions: drain.submissions };

  if (assignmentsDone.status === "rejected" && projectsDone.status === "rejected") {
    return result("failed", `Could not sync: ${notes.join("; ")}.`, fromDrain);
  }

  const assignments = assignmentsDone.status === "fulfilled" ? assignmentsDone.value : null;
  const parts: string[] = [];
  if (assignments) parts.push(`${assignments.synced} assignments`);
  if (projectsDone.status === "fulfilled") parts.push(plural(projectsDone.value.length, "workspace", "workspaces"));
  if (drain.sent > 0) parts.push(`${drain.sent} sent`);
  if (assignments && assignments.skippedHidden > 0) parts.push(`${assignments.skippedHidden} need a connection`);
  if (tooLarge.length > 0) parts.push(tooLargeNote(tooLarge));
  if (unreadable.length > 0) parts.push(unreadableNote(unreadable));
  if (projectsDownload.status === "fulfilled") parts.push(...projectsDownload.value.failed);
  if (drain.remaining > 0) parts.push(`${drain.remaining} still waiting`);
  if (notes.length === 1) parts.push(`${notes[0]} failed`);

  if (parts.length > 0)
    return result(notes.length > 0 ? "failed" : "done", `Synced: ${parts.join(", ")}.`, { ...fromDrain, assignments });
  // Failures and nothing that succeeded to tell about: never "up to date".
  if (notes.length > 0) return result("failed", `Could not sync: ${notes.join("; ")}.`, { ...fromDrain, assignments });
  return result("done", "Everything is up to date.", { ...fromDrain, assignments });
}
