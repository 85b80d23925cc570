import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandError } from "../host/runtime";
import { fakeHost, resetHost, type Answer } from "../testing/testHost";
import { setClock } from "./clock";
import * as store from "./offlineStore";
import type { CachedAssignment, NewOutboundSubmission, Project, ProjectNode } from "./offlineStore";

const NOW = "2026-03-01T10:00:00.000Z";
const HANDLE = "sqlite:tavelorn.db#1";

interface Sent {
  query: string;
  values: unknown[];
}

const squeeze = (query: string) => query.replace(/\s+/g, " ").trim();

/**
 * A SQL bridge that answers selects from `answer` and records every select and every transaction
 * (one list of statements per execute_batch call), with the statements' white space squeezed.
 */
function sqlHost(
  answer: (query: string, values: unknown[]) => unknown[] = () => [],
  more: Record<string, Answer> = {},
) {
  const selects: Sent[] = [];
  const batches: Sent[][] = [];
  const host = fakeHost({
    "plugin:sql|load": () => HANDLE,
    "plugin:sql|select": (args) => {
      expect(args.db).toBe(HANDLE);
      const sent = { query: squeeze(args.query as string), values: args.values as unknown[] };
      selects.push(sent);
      return answer(sent.query, sent.values);
    },
    "plugin:sql|execute_batch": (args) => {
      expect(args.db).toBe(HANDLE);
      const statements = (args.statements as Sent[]).map((s) => ({ query: squeeze(s.query), values: s.values }));
      batches.push(statements);
      return statements.map(() => [1, 0]);
    },
    ...more,
  });
  return { host, selects, batches };
}

/** The one statement of a transaction. */
function onlyStatement(batch: Sent[]): Sent {
  expect(batch).toHaveLength(1);
  return batch[0]!;
}

/** The one transaction that an operation wrote. */
function onlyBatch(batches: Sent[][]): Sent[] {
  expect(batches).toHaveLength(1);
  return batches[0]!;
}

// ---- Reading statements the way SQLite binds them ------------------------------------------------------

/** The value a VALUES item or SET expression stands for: $N by its number, or a literal. */
function valueOf(item: string, values: unknown[]): unknown {
  const parameter = /^\$(\d+)$/.exec(item);
  if (parameter) {
    const index = Number(parameter[1]) - 1;
    expect(index, `${item} has a value`).toBeLessThan(values.length);
    return values[index];
  }
  if (item === "NULL") return null;
  if (/^-?\d+$/.test(item)) return Number(item);
  return { expression: item };
}

/** Splits at the commas outside parentheses. */
function splitTop(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (c === "," && depth === 0) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  parts.push(text.slice(start).trim());
  return parts;
}

interface Insert {
  table: string;
  row: Record<string, unknown>;
  conflictKey: string | null;
  onConflict: Record<string, unknown> | null;
}

/** An INSERT as the row it writes and, for an upsert, the columns a conflict changes. */
function readInsert(sent: Sent): Insert {
  const match = /^INSERT INTO (\w+) \(([^)]*)\) VALUES \((.*?)\)(?: ON CONFLICT\((\w+)\) DO UPDATE SET (.*))?$/.exec(
    sent.query,
  );
  expect(match, sent.query).not.toBeNull();
  const [, table, columns, items, conflictKey, set] = match!;
  const names = splitTop(columns!);
  const valueItems = splitTop(items!);
  expect(valueItems).toHaveLength(names.length);
  const row = Object.fromEntries(names.map((name, i) => [name, valueOf(valueItems[i]!, sent.values)]));
  const onConflict = set
    ? Object.fromEntries(
        splitTop(set).map((assignment) => {
          const eq = assignment.indexOf(" = ");
          return [assignment.slice(0, eq), valueOf(assignment.slice(eq + 3), sent.values)];
        }),
      )
    : null;
  return { table: table!, row, conflictKey: conflictKey ?? null, onConflict };
}

interface Select {
  names: string[];
  table: string;
  where: string | null;
  orderBy: string | null;
  limit: number | null;
}

/** A SELECT as the names its rows carry (aliases where given), its table and its clauses. */
function readSelect(query: string): Select {
  const match = /^SELECT (.*?) FROM (\w+)(?: WHERE (.*?))?(?: ORDER BY (.*?))?(?: LIMIT (\d+))?$/.exec(query);
  expect(match, query).not.toBeNull();
  const [, list, table, where, orderBy, limit] = match!;
  const names = splitTop(list!).map((item) => /\bAS (\w+)$/.exec(item)?.[1] ?? item);
  return { names, table: table!, where: where ?? null, orderBy: orderBy ?? null, limit: limit ? Number(limit) : null };
}

// ---- Fixtures --------------------------------------------------------------------------------------

const assignment = (id: string, extra: Partial<CachedAssignment> = {}): Omit<CachedAssignment, "syncedAt"> => ({
  id,
  name: `Task ${id}`,
  teacherName: "Ms Ada",
  language: "python",
  entryFileName: "main.py",
  instructionsJson: '{"type":"doc"}',
  starterContent: "print()",
  totalPoints: 10,
  deadlineAt: null,
  sortOrder: 2,
  status: "in_progress",
  bestPoints: null,
  deadlineState: "open",
  ...extra,
});

const node = (id: string, projectId: string, extra: Partial<ProjectNode> = {}): ProjectNode => ({
  id,
  projectId,
  parentId: null,
  type: "file",
  name: `${id}.py`,
  content: `# ${id}`,
  language: "python",
  sortOrder: 0,
  ...extra,
});

const project = (id: string, files: ProjectNode[] = []): Project => ({
  id,
  name: `Workspace ${id}`,
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-02-01T00:00:00.000Z",
  files,
});

const queued = (id: string, kind: NewOutboundSubmission["kind"], extra: Partial<NewOutboundSubmission> = {}) => ({
  id,
  kind,
  assignmentId: "a1",
  idempotencyKey: `key-${id}`,
  fileName: "main.py",
  fileContent: "print(1)",
  fileLanguage: "python",
  localPoints: null,
  localAvailable: null,
  createdAt: "2026-03-01T09:59:00.000Z",
  ...extra,
});

const submissionNames = [
  "id",
  "kind",
  "assignmentId",
  "idempotencyKey",
  "fileName",
  "fileContent",
  "fileLanguage",
  "localPoints",
  "localAvailable",
  "createdAt",
  "attempts",
  "lastError",
  "nextAttemptAt",
  "gaveUp",
];

beforeEach(() => {
  store.resetOfflineStore();
  setClock({ now: () => Date.parse(NOW) });
});

afterEach(() => {
  setClock(null);
  resetHost();
});

// ---- Tests -----------------------------------------------------------------------------------------

describe("the cache's handle", () => {
  it("is loaded once for every operation, also when the first callers come at the same time", async () => {
    const { host } = sqlHost();
    await Promise.all([store.openCacheDatabase(), store.loadAccount(), store.readAppSetting("x")]);
    await store.writeAppSetting("x", "1");
    expect(host.calls.filter((c) => c.name === "plugin:sql|load")).toEqual([
      { name: "plugin:sql|load", args: { db: "sqlite:tavelorn.db" } },
    ]);
  });

  it("rejects with the bridge's text when the cache cannot be opened, and tries again on the next call", async () => {
    let loads = 0;
    sqlHost(undefined, {
      "plugin:sql|load": () => {
        loads += 1;
        if (loads === 1) throw "unable to open database file";
        return HANDLE;
      },
    });
    const failed = store.openCacheDatabase();
    await expect(failed).rejects.toBeInstanceOf(CommandError);
    await expect(failed).rejects.toThrow("unable to open database file");
    await expect(store.openCacheDatabase()).resolves.toBe(HANDLE);
  });

  it.each([
    ["a read", () => store.listCachedAssignments(), "plugin:sql|select"],
    [
      "a write",
      () => store.saveAccount({ id: "u", email: "e", name: "n", role: "student" }),
      "plugin:sql|execute_batch",
    ],
  ])("passes on the bridge's error of %s unchanged", async (_, operation, command) => {
    sqlHost(undefined, {
      [command]: () => {
        throw "database is locked";
      },
    });
    await expect(operation()).rejects.toThrow(new CommandError("database is locked"));
  });
});

describe("reads", () => {
  const assignmentNames = [
    "id",
    "name",
    "teacherName",
    "language",
    "entryFileName",
    "instructionsJson",
    "starterContent",
    "totalPoints",
    "deadlineAt",
    "sortOrder",
    "status",
    "bestPoints",
    "deadlineState",
    "syncedAt",
  ];
  const dueWhere = "sent_at IS NULL AND gave_up = 0 AND (next_attempt_at IS NULL OR next_attempt_at <= $1)";

  it.each<[string, () => Promise<unknown>, Partial<Select>, unknown[]]>([
    [
      "loadAccount",
      () => store.loadAccount(),
      { table: "account", names: ["id", "email", "name", "role", "lastSyncedAt"], where: null, limit: 1 },
      [],
    ],
    [
      "listCachedAssignments",
      () => store.listCachedAssignments(),
      { table: "assignment", names: assignmentNames, where: null, orderBy: "sort_order, name" },
      [],
    ],
    [
      "listAssignmentTests",
      () => store.listAssignmentTests("a 1"),
      {
        table: "assignment_test",
        names: ["id", "input", "expectedOutput", "points", "timeoutMs", "sortOrder"],
        where: "assignment_id = $1",
        orderBy: "sort_order",
      },
      ["a 1"],
    ],
    [
      "loadWorkspaceFile",
      () => store.loadWorkspaceFile("a1"),
      { table: "workspace_file", names: ["content"], where: "assignment_id = $1" },
      ["a1"],
    ],
    [
      "listPendingProjectSaves (oldest first, saves of one time in the order made)",
      () => store.listPendingProjectSaves(),
      { table: "pending_project_save", names: ["projectId", "nodeId", "content"], orderBy: "updated_at, rowid" },
      [],
    ],
    [
      "readAppSetting",
      () => store.readAppSetting("settings"),
      { table: "app_setting", names: ["value"], where: "key = $1" },
      ["settings"],
    ],
    [
      "loadLocalFolder",
      () => store.loadLocalFolder(),
      { table: "app_setting", names: ["value"], where: "key = $1" },
      ["local_folder"],
    ],
    [
      "loadWorkspaceMode",
      () => store.loadWorkspaceMode(),
      { table: "app_setting", names: ["value"], where: "key = $1" },
      ["workspace_mode"],
    ],
    [
      "listUnsentSubmissions (given-up rows included, rows of one time in the order queued)",
      () => store.listUnsentSubmissions(),
      { table: "outbound_submission", names: submissionNames, where: "sent_at IS NULL", orderBy: "created_at, rowid" },
      [],
    ],
    [
      "listDueSubmissions",
      () => store.listDueSubmissions(NOW),
      { table: "outbound_submission", names: submissionNames, where: dueWhere, orderBy: "created_at, rowid" },
      [NOW],
    ],
    [
      "loadUnsentSubmission",
      () => store.loadUnsentSubmission("q1"),
      { table: "outbound_submission", names: submissionNames, where: "id = $1 AND sent_at IS NULL" },
      ["q1"],
    ],
  ])("%s selects the record's fields from its table", async (_, operation, expected, values) => {
    const { selects, batches } = sqlHost();
    await operation();
    expect(selects).toHaveLength(1);
    expect(readSelect(selects[0]!.query)).toMatchObject(expected);
    expect(selects[0]!.values).toEqual(values);
    expect(batches).toEqual([]);
  });

  it.each<[string, () => Promise<unknown>, unknown]>([
    ["loadAccount", () => store.loadAccount(), null],
    ["loadWorkspaceFile", () => store.loadWorkspaceFile("a1"), null],
    ["readAppSetting", () => store.readAppSetting("missing"), null],
    ["loadLocalFolder", () => store.loadLocalFolder(), null],
    ["loadUnsentSubmission", () => store.loadUnsentSubmission("gone"), null],
    ["loadWorkspaceMode", () => store.loadWorkspaceMode(), "local"],
    ["listCachedProjects", () => store.listCachedProjects(), []],
  ])("%s gives %j when nothing is stored", async (_, operation, expected) => {
    sqlHost(() => []);
    await expect(operation()).resolves.toEqual(expected);
  });

  it.each([
    ["loadAccount", () => store.loadAccount(), [{ id: "u1", lastSyncedAt: null }], { id: "u1", lastSyncedAt: null }],
    ["loadWorkspaceFile", () => store.loadWorkspaceFile("a1"), [{ content: "" }], ""],
    ["readAppSetting", () => store.readAppSetting("k"), [{ value: "v" }], "v"],
    ["loadLocalFolder", () => store.loadLocalFolder(), [{ value: "/home/s/code" }], "/home/s/code"],
  ])("%s gives the first row's value", async (_, operation, found, expected) => {
    sqlHost(() => found);
    await expect(operation()).resolves.toEqual(expected);
  });

  it.each([
    ["remote", "remote"],
    ["local", "local"],
    ["Remote", "local"],
    ["remote ", "local"],
    ["", "local"],
  ])("loadWorkspaceMode of a stored %j gives %j", async (stored, expected) => {
    sqlHost(() => [{ value: stored }]);
    await expect(store.loadWorkspaceMode()).resolves.toBe(expected);
  });

  it.each([
    [1, true],
    [0, false],
    [null, false],
    [2, false],
    ["1", false],
  ])("a queue row whose gave_up is %j reads as given up %j", async (gaveUp, expected) => {
    const row = { ...queued("q1", "submission"), attempts: 3, lastError: "Server down", nextAttemptAt: null, gaveUp };
    sqlHost(() => [row]);
    const [unsent] = await store.listUnsentSubmissions();
    const [due] = await store.listDueSubmissions(NOW);
    const loaded = await store.loadUnsentSubmission("q1");
    for (const read of [unsent, due, loaded]) expect(read).toEqual({ ...row, gaveUp: expected });
  });

  it("lists the cached workspaces with their nodes grouped in the selected order, dropping nodes without a workspace", async () => {
    const projects = [
      { id: "p2", name: "Alpha", createdAt: "c", updatedAt: "u" },
      { id: "p1", name: "Beta", createdAt: "c", updatedAt: "u" },
      { id: "p3", name: "Gamma", createdAt: "c", updatedAt: "u" },
    ];
    const nodes = [
      node("n1", "p1", { sortOrder: 0 }),
      node("n2", "p1", { sortOrder: 1 }),
      node("n3", "p2"),
      node("orphan", "p9"),
      node("n4", "p1", { sortOrder: 2 }),
    ];
    const { selects, batches } = sqlHost((query) => (query.includes("FROM project_cache") ? projects : nodes));
    const listed = await store.listCachedProjects();
    expect(listed.map((p) => [p.id, p.files.map((f) => f.id)])).toEqual([
      ["p2", ["n3"]],
      ["p1", ["n1", "n2", "n4"]],
      ["p3", []],
    ]);
    expect(listed[0]).toEqual({ ...projects[0], files: [nodes[2]] });
    expect(readSelect(selects[0]!.query)).toMatchObject({
      table: "project_cache",
      names: ["id", "name", "createdAt", "updatedAt"],
      orderBy: "name",
    });
    // The nodes come from a copy made in their order by one statement, dropped after the reading.
    const [copy, drop] = batches.map((batch) => onlyStatement(batch));
    const made = /^CREATE TEMP TABLE (\w+) AS (SELECT .*)$/.exec(copy!.query);
    expect(made, copy!.query).not.toBeNull();
    expect(readSelect(made![2]!)).toMatchObject({
      table: "project_node",
      names: ["id", "projectId", "parentId", "type", "name", "content", "language", "sortOrder"],
      where: null,
      orderBy: "project_id, sort_order, name",
    });
    expect(drop!.query).toBe(`DROP TABLE IF EXISTS temp.${made![1]}`);
  });

  it.each([0, 3, store.NODES_PER_READ, 2 * store.NODES_PER_READ + 3])(
    "reads %i cached nodes a page at a time, each page after the rows read so far",
    async (count) => {
      const nodes = Array.from({ length: count }, (_, i) => node(`n${i}`, "p1", { sortOrder: i }));
      const { selects } = sqlHost((query, values) => {
        if (query.includes("FROM project_cache")) return [project("p1")];
        const [after, limit] = values as [number, number];
        return nodes.slice(after, after + limit);
      });
      const [listed] = await store.listCachedProjects();
      expect(listed!.files).toEqual(nodes);
      const pages = selects.filter((sent) => sent.query.includes("rowid"));
      expect(pages.map((sent) => sent.values)).toEqual(
        Array.from({ length: Math.floor(count / store.NODES_PER_READ) + 1 }, (_, i) => [
          i * store.NODES_PER_READ,
          store.NODES_PER_READ,
        ]),
      );
      expect(pages[0]!.query).toMatch(/^SELECT \* FROM temp\.\w+ WHERE rowid > \$1 ORDER BY rowid LIMIT \$2$/);
    },
  );
});

describe("single writes", () => {
  it.each<[string, () => Promise<void>, string, unknown[]]>([
    ["setAccountSyncedAt", () => store.setAccountSyncedAt(NOW), "UPDATE account SET last_synced_at = $1", [NOW]],
    [
      "renameCachedNode",
      () => store.renameCachedNode("n1", "b.py"),
      "UPDATE project_node SET name = $2 WHERE id = $1",
      ["n1", "b.py"],
    ],
    [
      "moveCachedNode",
      () => store.moveCachedNode("n1", "f1"),
      "UPDATE project_node SET parent_id = $2 WHERE id = $1",
      ["n1", "f1"],
    ],
    [
      "moveCachedNode to the top",
      () => store.moveCachedNode("n1", null),
      "UPDATE project_node SET parent_id = $2 WHERE id = $1",
      ["n1", null],
    ],
    [
      "deletePendingProjectSave",
      () => store.deletePendingProjectSave("n1"),
      "DELETE FROM pending_project_save WHERE node_id = $1",
      ["n1"],
    ],
    [
      "deletePushedProjectSave",
      () => store.deletePushedProjectSave("n1", "x = 1"),
      "DELETE FROM pending_project_save WHERE node_id = $1 AND content = $2",
      ["n1", "x = 1"],
    ],
    [
      "saveLocalFolder(null)",
      () => store.saveLocalFolder(null),
      "DELETE FROM app_setting WHERE key = $1",
      ["local_folder"],
    ],
    [
      "markSubmissionSent",
      () => store.markSubmissionSent("q1"),
      "UPDATE outbound_submission SET sent_at = $2 WHERE id = $1",
      ["q1", NOW],
    ],
    [
      "recordSubmissionFailure backing off",
      () => store.recordSubmissionFailure("q1", "Server down", "2026-03-01T10:00:30.000Z", false),
      "UPDATE outbound_submission SET attempts = attempts + 1, last_error = $2, next_attempt_at = $3, gave_up = $4 WHERE id = $1",
      ["q1", "Server down", "2026-03-01T10:00:30.000Z", 0],
    ],
    [
      "recordSubmissionFailure giving up",
      () => store.recordSubmissionFailure("q1", "Not allowed", null, true),
      "UPDATE outbound_submission SET attempts = attempts + 1, last_error = $2, next_attempt_at = $3, gave_up = $4 WHERE id = $1",
      ["q1", "Not allowed", null, 1],
    ],
    [
      "retryAllSubmissions (attempts and last error stay)",
      () => store.retryAllSubmissions(),
      "UPDATE outbound_submission SET next_attempt_at = NULL, gave_up = 0 WHERE sent_at IS NULL",
      [],
    ],
    [
      "cancelOutboundSubmission",
      () => store.cancelOutboundSubmission("q1"),
      "DELETE FROM outbound_submission WHERE id = $1",
      ["q1"],
    ],
  ])("%s", async (_, operation, query, values) => {
    const { batches } = sqlHost();
    await operation();
    expect(onlyBatch(batches)).toEqual([{ query, values }]);
  });

  // Each upsert as the row it inserts and the columns a conflict overwrites.
  it.each<[string, () => Promise<void>, Omit<Insert, "table"> & { table: string }]>([
    [
      "saveWorkspaceFile keeps an existing row's name",
      () => store.saveWorkspaceFile("a1", "main.py", "print(2)"),
      {
        table: "workspace_file",
        row: { assignment_id: "a1", name: "main.py", content: "print(2)", updated_at: NOW },
        conflictKey: "assignment_id",
        onConflict: { content: "print(2)", updated_at: NOW },
      },
    ],
    [
      "writeAppSetting",
      () => store.writeAppSetting("settings", "{}"),
      { table: "app_setting", row: { key: "settings", value: "{}" }, conflictKey: "key", onConflict: { value: "{}" } },
    ],
    [
      "saveLocalFolder with a path",
      () => store.saveLocalFolder("/home/s/code"),
      {
        table: "app_setting",
        row: { key: "local_folder", value: "/home/s/code" },
        conflictKey: "key",
        onConflict: { value: "/home/s/code" },
      },
    ],
    [
      "saveWorkspaceMode",
      () => store.saveWorkspaceMode("remote"),
      {
        table: "app_setting",
        row: { key: "workspace_mode", value: "remote" },
        conflictKey: "key",
        onConflict: { value: "remote" },
      },
    ],
    [
      "cacheProjectNode changes every column but id and project_id",
      () => store.cacheProjectNode(node("n1", "p1", { parentId: "f1", content: null, language: null, sortOrder: 3 })),
      {
        table: "project_node",
        row: {
          id: "n1",
          project_id: "p1",
          parent_id: "f1",
          type: "file",
          name: "n1.py",
          content: null,
          language: null,
          sort_order: 3,
        },
        conflictKey: "id",
        onConflict: { parent_id: "f1", type: "file", name: "n1.py", content: null, language: null, sort_order: 3 },
      },
    ],
  ])("%s", async (_, operation, expected) => {
    const { batches } = sqlHost();
    await operation();
    const [only] = onlyBatch(batches);
    expect(readInsert(only!)).toEqual(expected);
  });
});

describe("writes that stand or fall together", () => {
  it("saveAccount replaces the one account row in one transaction", async () => {
    const { batches } = sqlHost();
    await store.saveAccount({ id: "u1", email: "s@school.test", name: "Sam", role: "student" });
    const [wipe, insert] = onlyBatch(batches);
    expect(wipe).toEqual({ query: "DELETE FROM account", values: [] });
    expect(readInsert(insert!)).toEqual({
      table: "account",
      row: { id: "u1", email: "s@school.test", name: "Sam", role: "student", last_synced_at: null },
      conflictKey: null,
      onConflict: null,
    });
  });

  it("replaceCachedAssignments writes each assignment with its tests, removes the rest and stamps the account, in one transaction", async () => {
    const { batches } = sqlHost();
    const tests = [
      { id: "t1", input: null, expectedOutput: "1\n", points: 2, timeoutMs: 2000, sortOrder: 0 },
      { id: "t2", input: "x", expectedOutput: "2\n", points: 3, timeoutMs: 500, sortOrder: 1 },
    ];
    await store.replaceCachedAssignments(
      [assignment("a1", { deadlineAt: "2026-04-01T00:00:00.000Z", bestPoints: 7 }), assignment("a2")],
      new Map([["a1", tests]]),
    );
    const batch = onlyBatch(batches);
    expect(batch.map((s) => s.query.split(" (")[0]!.replace(/ WHERE .*/, ""))).toEqual([
      "DELETE FROM assignment_test",
      "INSERT INTO assignment",
      "INSERT INTO assignment_test",
      "INSERT INTO assignment_test",
      "INSERT INTO assignment",
      "DELETE FROM assignment",
      "UPDATE account SET last_synced_at = $1",
    ]);
    // Every cached test goes before any is written: a test id may have moved to another assignment.
    expect(batch[0]).toEqual({ query: "DELETE FROM assignment_test", values: [] });

    const row = {
      id: "a1",
      name: "Task a1",
      teacher_name: "Ms Ada",
      language: "python",
      entry_file_name: "main.py",
      instructions_json: '{"type":"doc"}',
      starter_content: "print()",
      total_points: 10,
      deadline_at: "2026-04-01T00:00:00.000Z",
      hard_cutoff: 0,
      sort_order: 2,
      folder_id: null,
      visible_tests_only: 1,
      status: "in_progress",
      best_points: 7,
      deadline_state: "open",
      synced_at: NOW,
    };
    const { id: _id, visible_tests_only: _kept, ...changed } = row;
    expect(readInsert(batch[1]!)).toEqual({ table: "assignment", row, conflictKey: "id", onConflict: changed });
    expect([batch[2], batch[3]].map((s) => readInsert(s!).row)).toEqual(
      tests.map((t) => ({
        id: t.id,
        assignment_id: "a1",
        input: t.input,
        expected_output: t.expectedOutput,
        points: t.points,
        timeout_ms: t.timeoutMs,
        sort_order: t.sortOrder,
      })),
    );
    expect(readInsert(batch[4]!).row).toMatchObject({ id: "a2", synced_at: NOW });
    expect(batch.slice(5)).toEqual([
      { query: "DELETE FROM assignment WHERE synced_at <> $1", values: [NOW] },
      { query: "UPDATE account SET last_synced_at = $1", values: [NOW] },
    ]);
  });

  it("replaceCachedAssignments with an empty download removes every assignment and still stamps the account", async () => {
    const { batches } = sqlHost();
    await store.replaceCachedAssignments([], new Map());
    expect(onlyBatch(batches)).toEqual([
      { query: "DELETE FROM assignment_test", values: [] },
      { query: "DELETE FROM assignment WHERE synced_at <> $1", values: [NOW] },
      { query: "UPDATE account SET last_synced_at = $1", values: [NOW] },
    ]);
  });

  /** The batches of a download: the nodes handed over call by call, then the one transaction that applies them. */
  function readDownload(batches: Sent[][]) {
    const applied = batches.at(-1)!;
    const download = applied.find((sent) => sent.query.startsWith("INSERT INTO project_node"))!.values[0];
    const staged = batches.slice(0, -1).map((batch) => {
      expect(
        batch.map((sent) => /^(CREATE TEMP TABLE IF NOT EXISTS|INSERT INTO) ([\w.]+)/.exec(sent.query)?.[0]),
      ).toEqual(["CREATE TEMP TABLE IF NOT EXISTS project_node_download", "INSERT INTO temp.project_node_download"]);
      expect(batch[1]!.values[0]).toBe(download);
      return batch[1]!.values[1] as ProjectNode[];
    });
    return { applied, download, staged };
  }

  it.each([
    ["workspaces with nodes", [project("p1", [node("n1", "p1"), node("n2", "p1", { parentId: "n1" })]), project("p2")]],
    ["workspaces without nodes", [project("p1")]],
    ["an empty download", []],
  ])(
    "replaceCachedProjects hands over %s as lists of rows, then applies them and keeps only the listed ids, in one transaction",
    async (_, projects) => {
      const { batches } = sqlHost();
      await store.replaceCachedProjects(projects);
      const { applied, download, staged } = readDownload(batches);
      const workspaces = projects.map(({ files: _files, ...workspace }) => workspace);
      const nodes = projects.flatMap((p) => p.files);
      expect(staged.flat()).toEqual(nodes);
      expect(applied.map((sent) => sent.values)).toEqual([
        [],
        [workspaces],
        [download],
        [download],
        [workspaces],
        [download],
      ]);
      expect(
        applied.map((sent) =>
          /^(CREATE TEMP TABLE IF NOT EXISTS|INSERT INTO|DELETE FROM) ([\w.]+)/.exec(sent.query)!.slice(1).join(" "),
        ),
      ).toEqual([
        "CREATE TEMP TABLE IF NOT EXISTS project_node_download",
        "INSERT INTO project_cache",
        "INSERT INTO project_node",
        "DELETE FROM project_node",
        "DELETE FROM project_cache",
        "DELETE FROM temp.project_node_download",
      ]);
      // A download renews every column; a node whose save waits keeps its cached content.
      expect(applied[1]!.query).toContain("DO UPDATE SET name = excluded.name, created_at = excluded.created_at");
      expect(applied[2]!.query).toMatch(
        /pending_project_save WHERE node_id = excluded\.id\) THEN project_node\.content ELSE excluded\.content END/,
      );
      expect(applied[3]!.query).toBe(
        "DELETE FROM project_node WHERE id NOT IN (SELECT id FROM temp.project_node_download WHERE download = $1)",
      );
    },
  );

  it("replaceCachedProjects hands a large download over in calls of bounded text, a file over the bound alone", async () => {
    const many = Array.from({ length: 3000 }, (_, i) => node(`n${i}`, "p1", { sortOrder: i }));
    const large = node("large", "p1", { content: "x".repeat(store.TEXT_PER_WRITE) });
    const nodes = [...many.slice(0, 1500), large, ...many.slice(1500)];
    const { batches } = sqlHost();
    await store.replaceCachedProjects([project("p1", nodes)]);
    const { staged } = readDownload(batches);
    expect(staged.flat()).toEqual(nodes);
    expect(staged).toContainEqual([large]);
    for (const call of staged) {
      if (call.length > 1) expect(JSON.stringify(call).length).toBeLessThanOrEqual(store.TEXT_PER_WRITE);
    }
  });

  it("replaceCachedProjects that fails leaves nothing of its download behind and rejects with the failure", async () => {
    const statements: Sent[][] = [];
    sqlHost(undefined, {
      "plugin:sql|execute_batch": (args) => {
        const batch = (args.statements as Sent[]).map((s) => ({ query: squeeze(s.query), values: s.values }));
        statements.push(batch);
        if (batch.some((sent) => sent.query.startsWith("INSERT INTO project_node"))) throw "disk I/O error";
        return batch.map(() => [1, 0]);
      },
    });
    const written = store.replaceCachedProjects([project("p1", [node("n1", "p1")])]);
    await expect(written).rejects.toThrow(new CommandError("disk I/O error"));
    const download = statements[0]![1]!.values[0];
    expect(statements.at(-1)!.at(-1)).toEqual({
      query: "DELETE FROM temp.project_node_download WHERE download = $1",
      values: [download],
    });
  });

  it.each<[string, number[], number, number[][]]>([
    ["nothing", [], 10, []],
    ["everything within the budget", [3, 3, 4], 10, [[3, 3, 4]]],
    [
      "a new run where the next item would pass the budget",
      [4, 4, 4, 1],
      10,
      [
        [4, 4],
        [4, 1],
      ],
    ],
    ["an item heavier than the budget alone", [2, 15, 2, 2], 10, [[2], [15], [2, 2]]],
    ["a heavy item first and last", [11, 1, 12], 10, [[11], [1], [12]]],
  ])("runsOf cuts %s", (_, weights, budget, expected) => {
    expect(store.runsOf(weights, (weight) => weight, budget)).toEqual(expected);
  });

  it("cacheProject keeps an existing workspace's created_at and writes its nodes in list order, in one transaction", async () => {
    const { batches } = sqlHost();
    await store.cacheProject(project("p1", [node("n2", "p1"), node("n1", "p1")]));
    const inserts = onlyBatch(batches).map(readInsert);
    expect(inserts[0]).toEqual({
      table: "project_cache",
      row: {
        id: "p1",
        name: "Workspace p1",
        created_at: "2026-01-01T00:00:00.000Z",
        updated_at: "2026-02-01T00:00:00.000Z",
      },
      conflictKey: "id",
      onConflict: { name: "Workspace p1", updated_at: "2026-02-01T00:00:00.000Z" },
    });
    expect(inserts.slice(1).map((i) => [i.table, i.row.id, i.onConflict?.content])).toEqual([
      ["project_node", "n2", "# n2"],
      ["project_node", "n1", "# n1"],
    ]);
  });

  it("deleteCachedNodes removes each listed node after its waiting save, in one transaction", async () => {
    const { batches } = sqlHost();
    await store.deleteCachedNodes(["f1", "n1"]);
    expect(onlyBatch(batches)).toEqual([
      { query: "DELETE FROM pending_project_save WHERE node_id = $1", values: ["f1"] },
      { query: "DELETE FROM project_node WHERE id = $1", values: ["f1"] },
      { query: "DELETE FROM pending_project_save WHERE node_id = $1", values: ["n1"] },
      { query: "DELETE FROM project_node WHERE id = $1", values: ["n1"] },
    ]);
  });

  it("saveCachedNodeContent writes the node's content and its one waiting save together", async () => {
    const { batches } = sqlHost();
    await store.saveCachedNodeContent("p1", "n1", "x = 2");
    const [update, pending] = onlyBatch(batches);
    expect(update).toEqual({ query: "UPDATE project_node SET content = $2 WHERE id = $1", values: ["n1", "x = 2"] });
    expect(readInsert(pending!)).toEqual({
      table: "pending_project_save",
      row: { node_id: "n1", project_id: "p1", content: "x = 2", updated_at: NOW },
      conflictKey: "node_id",
      onConflict: { content: "x = 2", updated_at: NOW },
    });
  });

  it("wipeAccountData empties the account's tables children first, in one transaction, and leaves the settings", async () => {
    const { batches } = sqlHost();
    await store.wipeAccountData();
    expect(onlyBatch(batches)).toEqual(
      [
        "pending_project_save",
        "project_node",
        "project_cache",
        "assignment_test",
        "workspace_file",
        "assignment",
        "outbound_submission",
        "account",
      ].map((table) => ({ query: `DELETE FROM ${table}`, values: [] })),
    );
  });

  it.each([
    ["a draft replaces the unsent draft of its assignment first", "workspace" as const, true],
    ["a hand-in removes nothing", "submission" as const, false],
  ])("enqueueOutboundSubmission: %s", async (_, kind, replaces) => {
    const { batches } = sqlHost();
    await store.enqueueOutboundSubmission(
      queued("q1", kind, { assignmentId: "a 7", localPoints: 4, localAvailable: 5 }),
    );
    const batch = onlyBatch(batches);
    expect(batch).toHaveLength(replaces ? 2 : 1);
    if (replaces) {
      expect(batch[0]).toEqual({
        query: "DELETE FROM outbound_submission WHERE kind = 'workspace' AND assignment_id = $1 AND sent_at IS NULL",
        values: ["a 7"],
      });
    }
    // Due at once: next_attempt_at is created_at; sent_at, last_error and runtime_version stay NULL.
    expect(readInsert(batch.at(-1)!)).toEqual({
      table: "outbound_submission",
      row: {
        id: "q1",
        kind,
        assignment_id: "a 7",
        idempotency_key: "key-q1",
        file_name: "main.py",
        file_content: "print(1)",
        file_language: "python",
        local_points: 4,
        local_available: 5,
        created_at: "2026-03-01T09:59:00.000Z",
        attempts: 0,
        next_attempt_at: "2026-03-01T09:59:00.000Z",
        gave_up: 0,
      },
      conflictKey: null,
      onConflict: null,
    });
  });

  it("enqueueOutboundSubmission binds points that are not known as NULL", async () => {
    const { batches } = sqlHost();
    await store.enqueueOutboundSubmission(queued("q1", "submission"));
    expect(readInsert(onlyBatch(batches)[0]!).row).toMatchObject({ local_points: null, local_available: null });
  });
});
