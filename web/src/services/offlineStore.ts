// The offline cache "sqlite:tavelorn.db" as the interface reads and writes it: one operation per thing
// kept there, each a few statements with numbered parameters. Writes that must stand or fall together
// run in one transaction.
import { executeBatch, load, select, type BatchStatement, type SqlValue } from "../host/sql";
import { nowIso } from "./clock";

const CACHE = "sqlite:tavelorn.db";

export type Role = "student" | "teacher";

export interface Account {
  id: string;
  email: string;
  name: string;
  role: Role;
  lastSyncedAt: string | null;
}

export interface CachedAssignment {
  id: string;
  name: string;
  teacherName: string;
  language: string;
  entryFileName: string;
  instructionsJson: string;
  starterContent: string;
  totalPoints: number;
  deadlineAt: string | null;
  sortOrder: number;
  status: string;
  bestPoints: number | null;
  deadlineState: string;
  syncedAt: string;
}

export interface AssignmentTest {
  id: string;
  input: string | null;
  expectedOutput: string;
  points: number;
  timeoutMs: number;
  sortOrder: number;
}

export interface ProjectNode {
  id: string;
  projectId: string;
  parentId: string | null;
  type: "file" | "folder";
  name: string;
  content: string | null;
  language: string | null;
  sortOrder: number;
}

export interface Project {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  files: ProjectNode[];
}

export interface PendingProjectSave {
  projectId: string;
  nodeId: string;
  content: string;
}

export type OutboundKind = "workspace" | "submission";

export interface NewOutboundSubmission {
  id: string;
  kind: OutboundKind;
  assignmentId: string;
  idempotencyKey: string;
  fileName: string;
  fileContent: string;
  fileLanguage: string;
  localPoints: number | null;
  localAvailable: number | null;
  createdAt: string;
}

export interface OutboundSubmission extends NewOutboundSubmission {
  attempts: number;
  lastError: string | null;
  nextAttemptAt: string | null;
  gaveUp: boolean;
}

export type WorkspaceMode = "local" | "remote";

let opened: Promise<string> | null = null;

/** The cache's handle: loaded once (the native side applies the schema first), then kept. */
export function openCacheDatabase(): Promise<string> {
  opened ??= load(CACHE).catch((error: unknown) => {
    opened = null; // the next call tries again
    throw error;
  });
  return opened;
}

async function rows<T>(query: string, values: readonly SqlValue[] = []): Promise<T[]> {
  return select<T>(await openCacheDatabase(), query, values);
}

/** Runs statements in one transaction: all take effect or none. */
async function write(...statements: BatchStatement[]): Promise<void> {
  await executeBatch(await openCacheDatabase(), statements);
}

const statement = (query: string, ...values: SqlValue[]): BatchStatement => ({ query, values });

// ---- Account -------------------------------------------------------------------------------------

export async function loadAccount(): Promise<Account | null> {
  const [account] = await rows<Account>(
    "SELECT id, email, name, role, last_synced_at AS lastSyncedAt FROM account LIMIT 1",
  );
  return account ?? null;
}

export async function saveAccount(account: Pick<Account, "id" | "email" | "name" | "role">): Promise<void> {
  await write(
    statement("DELETE FROM account"),
    statement(
      "INSERT INTO account (id, email, name, role, last_synced_at) VALUES ($1, $2, $3, $4, NULL)",
      account.id,
      account.email,
      account.name,
      account.role,
    ),
  );
}

const setAccountSyncedAtStatement = (at: string) => statement("UPDATE account SET last_synced_at = $1", at);

export async function setAccountSyncedAt(at: string): Promise<void> {
  await write(setAccountSyncedAtStatement(at));
}

// ---- Assignments -----------------------------------------------------------------------------------

export function listCachedAssignments(): Promise<CachedAssignment[]> {
  return rows<CachedAssignment>(
    `SELECT id, name, teacher_name AS teacherName, language, entry_file_name AS entryFileName,
            instructions_json AS instructionsJson, starter_content AS starterContent,
            total_points AS totalPoints, deadline_at AS deadlineAt, sort_order AS sortOrder, status,
            best_points AS bestPoints, deadline_state AS deadlineState, synced_at AS syncedAt
       FROM assignment ORDER BY sort_order, name`,
  );
}

export function listAssignmentTests(assignmentId: string): Promise<AssignmentTest[]> {
  return rows<AssignmentTest>(
    `SELECT id, input, expected_output AS expectedOutput, points, timeout_ms AS timeoutMs,
            sort_order AS sortOrder
       FROM assignment_test WHERE assignment_id = $1 ORDER BY sort_order`,
    [assignmentId],
  );
}

export async function loadWorkspaceFile(assignmentId: string): Promise<string | null> {
  const [file] = await rows<{ content: string }>("SELECT content FROM workspace_file WHERE assignment_id = $1", [
    assignmentId,
  ]);
  return file ? file.content : null;
}

export async function saveWorkspaceFile(assignmentId: string, name: string, content: string): Promise<void> {
  await write(
    statement(
      `INSERT INTO workspace_file (assignment_id, name, content, updated_at) VALUES ($1, $2, $3, $4)
         ON CONFLICT(assignment_id) DO UPDATE SET content = $3, updated_at = $4`,
      assignmentId,
      name,
      content,
      nowIso(),
    ),
  );
}

/** Rewrites the assignment cache from one complete download, in one transaction. */
export async function replaceCachedAssignments(
  assignments: readonly Omit<CachedAssignment, "syncedAt">[],
  testsByAssignment: ReadonlyMap<string, readonly AssignmentTest[]>,
): Promise<void> {
  const stamp = nowIso();
  // Every test goes first: a test id may have moved to another assignment since the last download, and the
  // tests of an assignment no longer downloaded go with it at the end all the same.
  const statements: BatchStatement[] = [statement("DELETE FROM assignment_test")];
  for (const a of assignments) {
    statements.push(
      statement(
        `INSERT INTO assignment (id, name, teacher_name, language, entry_file_name, instructions_json,
                                 starter_content, total_points, deadline_at, hard_cutoff, sort_order, folder_id,
                                 visible_tests_only, status, best_points, deadline_state, synced_at)
           VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, 1, $13, $14, $15, $16)
           ON CONFLICT(id) DO UPDATE SET name = $2, teacher_name = $3, language = $4, entry_file_name = $5,
             instructions_json = $6, starter_content = $7, total_points = $8, deadline_at = $9, hard_cutoff = $10,
             sort_order = $11, folder_id = $12, status = $13, best_points = $14, deadline_state = $15,
             synced_at = $16`,
        a.id,
        a.name,
        a.teacherName,
        a.language,
        a.entryFileName,
        a.instructionsJson,
        a.starterContent,
        a.totalPoints,
        a.deadlineAt,
        0,
        a.sortOrder,
        null,
        a.status,
        a.bestPoints,
        a.deadlineState,
        stamp,
      ),
    );
    for (const t of testsByAssignment.get(a.id) ?? []) {
      statements.push(
        statement(
          `INSERT INTO assignment_test (id, assignment_id, input, expected_output, points, timeout_ms, sort_order)
             VALUES ($1, $2, $3, $4, $5, $6, $7)`,
          t.id,
          a.id,
          t.input,
          t.expectedOutput,
          t.points,
          t.timeoutMs,
          t.sortOrder,
        ),
      );
    }
  }
  statements.push(statement("DELETE FROM assignment WHERE synced_at <> $1", stamp));
  statements.push(setAccountSyncedAtStatement(stamp));
  await write(...statements);
}

// ---- Online workspaces -----------------------------------------------------------------------------

const nodeColumns = `id, project_id AS projectId, parent_id AS parentId, type, name, content, language,
                     sort_order AS sortOrder`;

/** Rows a read of the workspace cache takes per call. */
export const NODES_PER_READ = 2000;
/**
 * About the JSON text (in UTF-16 units) one call of a download carries at most: a body of a few hundred
 * kilobytes already holds the page's thread for tens of milliseconds while the browser takes it. A node
 * larger than that goes alone.
 */
export const TEXT_PER_WRITE = 128 * 1024;
/** A node's JSON text without its content and name, about. */
const NODE_TEXT = 200;

/** A name for a temporary table of this connection that no other read or download uses. */
function temporaryName(prefix: string): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return `${prefix}_${Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("")}`;
}

/**
 * The workspace nodes in the order the explorer lists them. A large cache is read a page at a time from a
 * copy made in one statement, so every answer is small (none holds the page for long) and the pages together
 * are one moment's nodes, as a single read would be.
 */
async function listCachedNodes(): Promise<ProjectNode[]> {
  const copy = temporaryName("project_node_read");
  await write(
    statement(
      `CREATE TEMP TABLE ${copy} AS SELECT ${nodeColumns} FROM project_node ORDER BY project_id, sort_order, name`,
    ),
  );
  try {
    const nodes: ProjectNode[] = [];
    for (;;) {
      // The copy's rows are numbered from 1 in its order.
      const page = await rows<ProjectNode>(`SELECT * FROM temp.${copy} WHERE rowid > $1 ORDER BY rowid LIMIT $2`, [
        nodes.length,
        NODES_PER_READ,
      ]);
      for (const node of page) nodes.push(node);
      if (page.length < NODES_PER_READ) return nodes;
    }
  } finally {
    await write(statement(`DROP TABLE IF EXISTS temp.${copy}`)).catch(() => undefined);
  }
}

export async function listCachedProjects(): Promise<Project[]> {
  const [projects, nodes] = await Promise.all([
    rows<Omit<Project, "files">>(
      "SELECT id, name, created_at AS createdAt, updated_at AS updatedAt FROM project_cache ORDER BY name",
    ),
    listCachedNodes(),
  ]);
  const files = new Map<string, ProjectNode[]>();
  for (const node of nodes) {
    const group = files.get(node.projectId);
    if (group) group.push(node);
    else files.set(node.projectId, [node]);
  }
  return projects.map((project) => ({ ...project, files: files.get(project.id) ?? [] }));
}

/**
 * The items in order, cut into runs whose weights add up to at most `budget`; an item heavier than the
 * budget makes a run of its own.
 */
export function runsOf<T>(items: readonly T[], weight: (item: T) => number, budget: number): T[][] {
  const runs: T[][] = [];
  let run: T[] = [];
  let carried = 0;
  for (const item of items) {
    const heavy = weight(item);
    if (run.length > 0 && carried + heavy > budget) {
      runs.push(run);
      run = [];
      carried = 0;
    }
    run.push(item);
    carried += heavy;
  }
  if (run.length > 0) runs.push(run);
  return runs;
}

const nodeText = (node: ProjectNode) => NODE_TEXT + node.name.length + (node.content?.length ?? 0);

/** A node's upsert. */
function nodeStatement(node: ProjectNode): BatchStatement {
  return statement(
    `INSERT INTO project_node (id, project_id, parent_id, type, name, content, language, sort_order)
       VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
       ON CONFLICT(id) DO UPDATE SET parent_id = $3, type = $4, name = $5, content = $6, language = $7,
         sort_order = $8`,
    node.id,
    node.projectId,
    node.parentId,
    node.type,
    node.name,
    node.content,
    node.language,
    node.sortOrder,
  );
}

/** The workspace columns of a `project_cache` row read from one JSON element (`value`). */
const projectFromJson = `json_extract(value, '$.id'), json_extract(value, '$.name'),
  json_extract(value, '$.createdAt'), json_extract(value, '$.updatedAt')`;
/** The node columns of a `project_node` row read from one JSON element (`value`). */
const nodeFromJson = `json_extract(value, '$.id'), json_extract(value, '$.projectId'),
  json_extract(value, '$.parentId'), json_extract(value, '$.type'), json_extract(value, '$.name'),
  json_extract(value, '$.content'), json_extract(value, '$.language'), json_extract(value, '$.sortOrder')`;

/** Where a download's nodes wait, per download, until the transaction that applies them. */
const DOWNLOADED = "temp.project_node_download";
const downloadTable = `CREATE TEMP TABLE IF NOT EXISTS project_node_download (download TEXT, id TEXT, project_id TEXT,
  parent_id TEXT, type TEXT, name TEXT, content TEXT, language TEXT, sort_order INTEGER)`;
const nodeColumnNames = "id, project_id, parent_id, type, name, content, language, sort_order";

/**
 * Rewrites the workspace cache from one complete download, in one transaction. The nodes go to the native
 * side first in calls of a bounded size (each given its rows as one JSON list), to a table of this download
 * that only this connection sees; one transaction then applies them and the workspaces, and drops the rest.
 * However many nodes: no call or answer is large enough to hold the page, and the page builds no statement
 * per row.
 */
export async function replaceCachedProjects(projects: readonly Project[]): Promise<void> {
  const workspaces = projects.map(({ id, name, createdAt, updatedAt }) => ({ id, name, createdAt, updatedAt }));
  const nodes = projects.flatMap((project) => project.files);
  const download = temporaryName("download");
  try {
    for (const run of runsOf(nodes, nodeText, TEXT_PER_WRITE)) {
      await write(
        statement(downloadTable),
        statement(
          `INSERT INTO ${DOWNLOADED} (download, ${nodeColumnNames}) SELECT $1, ${nodeFromJson} FROM json_each($2)`,
          download,
          run as unknown as SqlValue,
        ),
      );
    }
    await write(
      statement(downloadTable),
      statement(
        `INSERT INTO project_cache (id, name, created_at, updated_at)
           SELECT ${projectFromJson} FROM json_each($1) WHERE true
           ON CONFLICT(id) DO UPDATE SET name = excluded.name, created_at = excluded.created_at,
             updated_at = excluded.updated_at`,
        workspaces,
      ),
      // A node whose save is still waiting keeps the content of that save instead of the downloaded one.
      statement(
        `INSERT INTO project_node (${nodeColumnNames})
           SELECT ${nodeColumnNames} FROM ${DOWNLOADED} WHERE download = $1
           ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, parent_id = excluded.parent_id,
             type = excluded.type, name = excluded.name,
             content = CASE WHEN EXISTS (SELECT 1 FROM pending_project_save WHERE node_id = excluded.id)
               THEN project_node.content ELSE excluded.content END,
             language = excluded.language, sort_order = excluded.sort_order`,
        download,
      ),
      statement(
        `DELETE FROM project_node WHERE id NOT IN (SELECT id FROM ${DOWNLOADED} WHERE download = $1)`,
        download,
      ),
      statement(
        "DELETE FROM project_cache WHERE id NOT IN (SELECT json_extract(value, '$.id') FROM json_each($1))",
        workspaces,
      ),
      statement(`DELETE FROM ${DOWNLOADED} WHERE download = $1`, download),
    );
  } catch (error) {
    await write(statement(downloadTable), statement(`DELETE FROM ${DOWNLOADED} WHERE download = $1`, download)).catch(
      () => undefined,
    );
    throw error;
  }
}

/** Caches one workspace with its nodes, in one transaction. */
export async function cacheProject(project: Project): Promise<void> {
  await write(
    statement(
      `INSERT INTO project_cache (id, name, created_at, updated_at) VALUES ($1, $2, $3, $4)
         ON CONFLICT(id) DO UPDATE SET name = $2, updated_at = $4`,
      project.id,
      project.name,
      project.createdAt,
      project.updatedAt,
    ),
    ...project.files.map((node) => nodeStatement(node)),
  );
}

export async function cacheProjectNode(node: ProjectNode): Promise<void> {
  await write(nodeStatement(node));
}

export async function renameCachedNode(nodeId: string, name: string): Promise<void> {
  await write(statement("UPDATE project_node SET name = $2 WHERE id = $1", nodeId, name));
}

export async function moveCachedNode(nodeId: string, parentId: string | null): Promise<void> {
  await write(statement("UPDATE project_node SET parent_id = $2 WHERE id = $1", nodeId, parentId));
}

/** Deletes the listed nodes (a folder is listed with all its descendants) and their waiting saves. */
export async function deleteCachedNodes(nodeIds: readonly string[]): Promise<void> {
  await write(
    ...nodeIds.flatMap((id) => [
      statement("DELETE FROM pending_project_save WHERE node_id = $1", id),
      statement("DELETE FROM project_node WHERE id = $1", id),
    ]),
  );
}

export async function saveCachedNodeContent(projectId: string, nodeId: string, content: string): Promise<void> {
  await write(
    statement("UPDATE project_node SET content = $2 WHERE id = $1", nodeId, content),
    statement(
      `INSERT INTO pending_project_save (node_id, project_id, content, updated_at) VALUES ($1, $2, $3, $4)
         ON CONFLICT(node_id) DO UPDATE SET content = $3, updated_at = $4`,
      nodeId,
      projectId,
      content,
      nowIso(),
    ),
  );
}

export function listPendingProjectSaves(): Promise<PendingProjectSave[]> {
  return rows<PendingProjectSave>(
    "SELECT project_id AS projectId, node_id AS nodeId, content FROM pending_project_save ORDER BY updated_at, rowid",
  );
}

export async function deletePendingProjectSave(nodeId: string): Promise<void> {
  await write(statement("DELETE FROM pending_project_save WHERE node_id = $1", nodeId));
}

/** Deletes the node's waiting save only while it still holds `content` (a newer save stays waiting). */
export async function deletePushedProjectSave(nodeId: string, content: string): Promise<void> {
  await write(statement("DELETE FROM pending_project_save WHERE node_id = $1 AND content = $2", nodeId, content));
}

// ---- Sign-out ----------------------------------------------------------------------------------------

/** Forgets everything of the signed-in account, in one transaction; settings and the folder stay. */
export async function wipeAccountData(): Promise<void> {
  await write(
    ...[
      "pending_project_save",
      "project_node",
      "project_cache",
      "assignment_test",
      "workspace_file",
      "assignment",
      "outbound_submission",
      "account",
    ].map((table) => statement(`DELETE FROM ${table}`)),
  );
}

// ---- Application settings -----------------------------------------------------------------------------

export async function readAppSetting(key: string): Promise<string | null> {
  const [row] = await rows<{ value: string }>("SELECT value FROM app_setting WHERE key = $1", [key]);
  return row ? row.value : null;
}

const writeSettingStatement = (key: string, value: string) =>
  statement(
    "INSERT INTO app_setting (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2",
    key,
    value,
  );

export async function writeAppSetting(key: string, value: string): Promise<void> {
  await write(writeSettingStatement(key, value));
}

export const loadLocalFolder = () => readAppSetting("local_folder");

export async function saveLocalFolder(path: string | null): Promise<void> {
  await write(
    path === null
      ? statement("DELETE FROM app_setting WHERE key = $1", "local_folder")
      : writeSettingStatement("local_folder", path),
  );
}

export async function loadWorkspaceMode(): Promise<WorkspaceMode> {
  return (await readAppSetting("workspace_mode")) === "remote" ? "remote" : "local";
}

export async function saveWorkspaceMode(mode: WorkspaceMode): Promise<void> {
  await writeAppSetting("workspace_mode", mode);
}

// ---- Outbound queue ------------------------------------------------------------------------------------

const submissionColumns = `id, kind, assignment_id AS assignmentId, idempotency_key AS idempotencyKey,
  file_name AS fileName, file_content AS fileContent, file_language AS fileLanguage, local_points AS localPoints,
  local_available AS localAvailable, created_at AS createdAt, attempts, last_error AS lastError,
  next_attempt_at AS nextAttemptAt, gave_up AS gaveUp`;

type SubmissionRow = Omit<OutboundSubmission, "gaveUp"> & { gaveUp: unknown };
const submissionOf = (row: SubmissionRow): OutboundSubmission => ({ ...row, gaveUp: row.gaveUp === 1 });

/** Queues a row, due at once; a "workspace" row replaces the unsent one of its assignment. */
export async function enqueueOutboundSubmission(item: NewOutboundSubmission): Promise<void> {
  await write(
    ...(item.kind === "workspace"
      ? [
          statement(
            "DELETE FROM outbound_submission WHERE kind = 'workspace' AND assignment_id = $1 AND sent_at IS NULL",
            item.assignmentId,
          ),
        ]
      : []),
    statement(
      `INSERT INTO outbound_submission (id, kind, assignment_id, idempotency_key, file_name, file_content,
                                        file_language, local_points, local_available, created_at, attempts,
                                        next_attempt_at, gave_up)
         VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 0, $10, 0)`,
      item.id,
      item.kind,
      item.assignmentId,
      item.idempotencyKey,
      item.fileName,
      item.fileContent,
      item.fileLanguage,
      item.localPoints,
      item.localAvailable,
      item.createdAt,
    ),
  );
}

/** Every unsent row, given-up ones included, oldest first (rows of one time in the order queued). */
export async function listUnsentSubmissions(): Promise<OutboundSubmission[]> {
  return (
    await rows<SubmissionRow>(
      `SELECT ${submissionColumns} FROM outbound_submission WHERE sent_at IS NULL ORDER BY created_at, rowid`,
    )
  ).map(submissionOf);
}

export async function listDueSubmissions(now: string): Promise<OutboundSubmission[]> {
  return (
    await rows<SubmissionRow>(
      `SELECT ${submissionColumns} FROM outbound_submission
        WHERE sent_at IS NULL AND gave_up = 0 AND (next_attempt_at IS NULL OR next_attempt_at <= $1)
        ORDER BY created_at, rowid`,
      [now],
    )
  ).map(submissionOf);
}

/** The row as it stands now, while it is unsent; null once it was sent or cancelled. */
export async function loadUnsentSubmission(id: string): Promise<OutboundSubmission | null> {
  const [row] = await rows<SubmissionRow>(
    `SELECT ${submissionColumns} FROM outbound_submission WHERE id = $1 AND sent_at IS NULL`,
    [id],
  );
  return row ? submissionOf(row) : null;
}

export async function markSubmissionSent(id: string): Promise<void> {
  await write(statement("UPDATE outbound_submission SET sent_at = $2 WHERE id = $1", id, nowIso()));
}

export async function recordSubmissionFailure(
  id: string,
  error: string,
  nextAttemptAt: string | null,
  gaveUp: boolean,
): Promise<void> {
  await write(
    statement(
      `UPDATE outbound_submission SET attempts = attempts + 1, last_error = $2, next_attempt_at = $3, gave_up = $4
        WHERE id = $1`,
      id,
      error,
      nextAttemptAt,
      gaveUp ? 1 : 0,
    ),
  );
}

export async function retryAllSubmissions(): Promise<void> {
  await write(statement("UPDATE outbound_submission SET next_attempt_at = NULL, gave_up = 0 WHERE sent_at IS NULL"));
}

export async function cancelOutboundSubmission(id: string): Promise<void> {
  await write(statement("DELETE FROM outbound_submission WHERE id = $1", id));
}

/** For tests: forget the handle. */
export function resetOfflineStore() {
  opened = null;
}
