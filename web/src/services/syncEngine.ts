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

/**
 * Why the sync left an item of the service's answer out of the cache, in the order its message names them:
 * a text over the limit; a field that cannot be read; an id the cache already holds for another item (a
 * test, a file or a workspace); a file or folder whose folder is not in its workspace, or that lies in a loop
 * of folders; a name that cannot be one part of a path.
 */
export const LEFT_OUT_REASONS = [
  "over 8 MiB",
  "unreadable",
  "repeated id",
  "no place in the workspace",
  "name not allowed",
] as const;
export type LeftOutReason = (typeof LEFT_OUT_REASONS)[number];

/** An item the sync left out: its name as the message gives it (quoted), and why. */
export interface LeftOut {
  item: string;
  reason: LeftOutReason;
}

/** The message's parts for the items left out: per reason, the items joined, then " left out (reason)". */
export function leftOutParts(leftOut: readonly LeftOut[]): string[] {
  return LEFT_OUT_REASONS.flatMap((reason) => {
    const items = leftOut.filter((entry) => entry.reason === reason).map((entry) => entry.item);
    return items.length > 0 ? [`${items.join(", ")} left out (${reason})`] : [];
  });
}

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

/** Whether a name can be one part of a path: not empty, not "." or "..", without "/" or "\\". */
const plainName = (name: string) => name !== "" && name !== "." && name !== ".." && !/[/\\]/.test(name);

/** Why a file or folder cannot be kept as it stands, or null when it can; `taken`: the ids kept before it. */
function nodeFault(node: ProjectNode, taken: ReadonlySet<string>): LeftOutReason | null {
  if (!readableNode(node)) return "unreadable";
  if (overTextLimit(node.content)) return "over 8 MiB";
  if (taken.has(node.id)) return "repeated id";
  if (!plainName(node.name)) return "name not allowed";
  return null;
}

/**
 * A workspace's files and folders that the cache can hold and the explorer can place, in the service's order;
 * what is left out is named in `leftOut`. `taken` holds the ids kept so far in every workspace and gains
 * this one's: an id is the cache's key of a node, so its first holder keeps it. A folder left out takes
 * everything inside it along unnamed; so does a node whose folder is missing or lies in a loop of folders.
 */
function placeableNodes(project: Project, taken: Set<string>, leftOut: LeftOut[]): ProjectNode[] {
  const label = (node: ProjectNode) =>
    `"${isText(node?.name) ? node.name : isText(node?.id) ? node.id : "an item"}" in "${project.name}"`;
  const files: ProjectNode[] = [];
  const gone = new Set<unknown>();
  for (const node of project.files) {
    const fault = nodeFault(node, taken);
    if (fault === null) {
      files.push(node);
      taken.add(node.id);
      continue;
    }
    leftOut.push({ item: label(node), reason: fault });
    gone.add(node?.id);
  }

  // What the top level reaches, folder by folder, has its place.
  const byParent = new Map<string | null, ProjectNode[]>();
  for (const node of files) {
    const level = byParent.get(node.parentId);
    if (level) level.push(node);
    else byParent.set(node.parentId, [node]);
  }
  const placed = new Set<string>();
  for (const work: (string | null)[] = [null]; work.length > 0;) {
    for (const node of byParent.get(work.pop()!) ?? []) {
      placed.add(node.id);
      work.push(node.id);
    }
  }
  if (placed.size === files.length) return files.length === project.files.length ? project.files : files;

  const byId = new Map(files.map((node) => [node.id, node]));
  const inLoop = (node: ProjectNode) => {
    const seen = new Set<string>();
    for (let up = node.parentId; up !== null && !seen.has(up); up = byId.get(up)?.parentId ?? null) {
      if (up === node.id) return true;
      seen.add(up);
    }
    return false;
  };
  for (const node of files) {
    if (placed.has(node.id) || node.parentId === null) continue;
    const missing = !byId.has(node.parentId);
    if ((missing && !gone.has(node.parentId)) || (!missing && inLoop(node)))
      leftOut.push({ item: label(node), reason: "no place in the workspace" });
  }
  return files.filter((node) => placed.has(node.id));
}

/**
 * The workspaces as the cache can hold them, and what was left out, named: a workspace whose own fields cannot
 * be read or whose id an earlier one has, and the files and folders `placeableNodes` leaves out.
 */
export function withoutOddRecords(projects: readonly Project[]): { projects: Project[]; leftOut: LeftOut[] } {
  const leftOut: LeftOut[] = [];
  const kept: Project[] = [];
  const projectIds = new Set<string>();
  const nodeIds = new Set<string>();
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
      leftOut.push({ item: `"${named}"`, reason: "unreadable" });
      continue;
    }
    if (projectIds.has(project.id)) {
      leftOut.push({ item: `"${named}"`, reason: "repeated id" });
      continue;
    }
    projectIds.add(project.id);
    const files = placeableNodes(project, nodeIds, leftOut);
    kept.push(files === project.files ? project : { ...project, files });
  }
  return { projects: kept, leftOut };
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
 * Downloads the student's assignments; the cache changes only once every request has succeeded. What the
 * cache cannot hold is left out and named in `leftOut`: an assignment with a field that cannot be read, a
 * starter over the text limit, or an id, or a test's id, that an earlier assignment (or test) has: the cache
 * keys both by id alone.
 */
async function downloadAssignments(): Promise<{ result: AssignmentSyncResult; leftOut: LeftOut[] }> {
  const listed = await fetchStudentAssignments();
  const assignments: Omit<CachedAssignment, "syncedAt">[] = [];
  const tests = new Map<string, AssignmentTest[]>();
  const testIds = new Set<string>();
  const skippedNames: string[] = [];
  const leftOut: LeftOut[] = [];
  for (const entry of listed) {
    const workspace = await fetchAssignmentWorkspace(entry.id);
    if (Array.isArray(workspace?.tests) && workspace.tests.some((test) => test?.visibility === "hidden")) {
      skippedNames.push(entry.name);
      continue;
    }
    const named = `"${entry.name}"`;
    if (!readableAssignment(workspace, entry)) {
      leftOut.push({ item: named, reason: "unreadable" });
      continue;
    }
    if (overTextLimit(workspace.file.content)) {
      leftOut.push({ item: named, reason: "over 8 MiB" });
      continue;
    }
    const cached = toCachedAssignment(workspace, entry);
    const ownIds = cached.tests.map((test) => test.id);
    if (
      tests.has(cached.assignment.id) ||
      new Set(ownIds).size < ownIds.length ||
      ownIds.some((id) => testIds.has(id))
    ) {
      leftOut.push({ item: named, reason: "repeated id" });
      continue;
    }
    for (const id of ownIds) testIds.add(id);
    assignments.push(cached.assignment);
    tests.set(cached.assignment.id, cached.tests);
  }
  await replaceCachedAssignments(assignments, tests);
  return { result: { synced: assignments.length, skippedHidden: skippedNames.length, skippedNames }, leftOut };
}

/** Downloads the student's assignments; the cache changes only once every request has succeeded. */
export async function syncAssignments(): Promise<AssignmentSyncResult> {
  return (await downloadAssignments()).result;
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
 * asked for and is named in `leftOut`; one whose download fails keeps its cached copy and is named with
 * the reason in `failed`. Only when every download fails does this fail, with the first reason.
 */
async function fetchEachProject(): Promise<{ projects: Project[]; leftOut: LeftOut[]; failed: string[] }> {
  const leftOut: LeftOut[] = [];
  const listed = (await fetchProjectList()).filter((entry): entry is { id: string; name?: unknown } => {
    if (isText(entry?.id)) return true;
    leftOut.push({ item: `"${isText(entry?.name) ? entry.name : "a workspace"}"`, reason: "unreadable" });
    return false;
  });
  const downloads = await Promise.allSettled(listed.map((entry) => fetchProject(entry.id)));
  const firstFailure = downloads.find((download) => download.status === "rejected");
  if (!firstFailure)
    return {
      projects: downloads.map((download) => (download as PromiseFulfilledResult<Project>).value),
      leftOut,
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
  return { projects, leftOut, failed };
}

/**
 * Pushes the waiting saves, then replaces the cached workspaces with the service's; what the cache cannot
 * hold or the explorer cannot place is left out and named in `leftOut` (`withoutOddRecords`), and a
 * workspace the service failed to give, with its reason, in `failed`.
 */
async function downloadProjects(): Promise<{ projects: Project[]; leftOut: LeftOut[]; failed: string[] }> {
  await pushPendingProjectSaves();
  const fetched = await fetchEachProject();
  const kept = withoutOddRecords(fetched.projects);
  await replaceCachedProjects(kept.projects);
  return { projects: kept.projects, leftOut: [...fetched.leftOut, ...kept.leftOut], failed: fetched.failed };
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
  const leftOut = [
    ...(assignmentsDownload.status === "fulfilled" ? (assignmentsDownload.value?.leftOut ?? []) : []),
    ...(projectsDownload.status === "fulfilled" ? projectsDownload.value.leftOut : []),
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
  parts.push(...leftOutParts(leftOut));
  if (projectsDownload.status === "fulfilled") parts.push(...projectsDownload.value.failed);
  if (drain.remaining > 0) parts.push(`${drain.remaining} still waiting`);
  if (notes.length === 1) parts.push(`${notes[0]} failed`);

  if (parts.length > 0)
    return result(notes.length > 0 ? "failed" : "done", `Synced: ${parts.join(", ")}.`, { ...fromDrain, assignments });
  // Failures and nothing that succeeded to tell about: never "up to date".
  if (notes.length > 0) return result("failed", `Could not sync: ${notes.join("; ")}.`, { ...fromDrain, assignments });
  return result("done", "Everything is up to date.", { ...fromDrain, assignments });
}
