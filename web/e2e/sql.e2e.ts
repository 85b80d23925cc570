import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CommandError, httpTransport, setTransport } from "../src/host/runtime";
import { close, execute, executeBatch, load, select } from "../src/host/sql";
import { startServer, type RunningServer } from "./support/server";

const DB = "sqlite:tavelorn.db";
let server: RunningServer;

beforeAll(async () => {
  server = await startServer();
  setTransport(httpTransport({ base: server.origin, token: server.token }));
});
afterAll(async () => {
  setTransport(null);
  await server?.stop();
});

describe("the SQL bridge through the development server", () => {
  it("loads the offline cache with every table of its schema", async () => {
    await expect(load(DB)).resolves.toBe(DB);
    const tables = await select<{ name: string }>(
      DB,
      "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
    );
    expect(tables.map((t) => t.name)).toEqual([
      "_schema_migrations",
      "account",
      "app_setting",
      "assignment",
      "assignment_test",
      "document",
      "outbound_submission",
      "pending_project_save",
      "project_cache",
      "project_node",
      "workspace_file",
    ]);
    await expect(select(DB, "SELECT count(*) AS n FROM _schema_migrations WHERE success")).resolves.toEqual([{ n: 7 }]);
  });

  it("binds values by their number and answers rows under their aliases", async () => {
    await execute(DB, "INSERT INTO account (id, email, name, role, last_synced_at) VALUES ($1, $2, $3, $4, NULL)", [
      "u1",
      "ada@example.org",
      "Ada",
      "student",
    ]);
    await expect(
      select(DB, "SELECT id, email, name, role, last_synced_at AS lastSyncedAt FROM account LIMIT 1"),
    ).resolves.toEqual([{ id: "u1", email: "ada@example.org", name: "Ada", role: "student", lastSyncedAt: null }]);

    await execute(DB, "INSERT INTO project_cache (id, name, created_at, updated_at) VALUES ($1, $2, $3, $4)", [
      "p1",
      "P",
      "c",
      "u",
    ]);
    await execute(
      DB,
      "INSERT INTO project_node (id, project_id, parent_id, type, name, content, language, sort_order) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
      ["n1", "p1", undefined, "file", "old.py", "print(1)", "python", 0],
    );
    await expect(execute(DB, "UPDATE project_node SET name = $2 WHERE id = $1", ["n1", "new.py"])).resolves.toEqual({
      rowsAffected: 1,
      lastInsertId: expect.any(Number),
    });
    await expect(
      select(DB, "SELECT name, parent_id AS parentId, sort_order AS sortOrder FROM project_node WHERE id = $1", ["n1"]),
    ).resolves.toEqual([{ name: "new.py", parentId: null, sortOrder: 0 }]);

    const at = "2024-05-01T10:00:00.000Z";
    await execute(
      DB,
      "INSERT INTO outbound_submission (id, kind, assignment_id, idempotency_key, file_name, file_content, file_language, local_points, local_available, created_at, attempts, next_attempt_at, gave_up) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,0,$10,0)",
      ["o1", "submission", "a1", "k1", "main.py", "x = 1", "python", 3, null, at],
    );
    await expect(
      select(
        DB,
        "SELECT created_at AS createdAt, next_attempt_at AS nextAttemptAt, local_points AS localPoints, local_available AS localAvailable, gave_up AS gaveUp FROM outbound_submission",
      ),
    ).resolves.toEqual([{ createdAt: at, nextAttemptAt: at, localPoints: 3, localAvailable: null, gaveUp: 0 }]);
    await expect(select(DB, "SELECT x'00ff' AS bytes, 1.5 AS real")).resolves.toEqual([{ bytes: [0, 255], real: 1.5 }]);
  });

  it("rejects with the database's text and answers execute's counts", async () => {
    const duplicate = execute(
      DB,
      "INSERT INTO outbound_submission (id, assignment_id, idempotency_key, file_name, file_content, file_language, created_at) VALUES ($1, 'a1', $2, 'f', 'c', 'python', 'now')",
      ["o2", "k1"],
    );
    await expect(duplicate).rejects.toEqual(
      new CommandError("UNIQUE constraint failed: outbound_submission.idempotency_key"),
    );
    await expect(select(DB, "SELECT * FROM nowhere")).rejects.toEqual(new CommandError("no such table: nowhere"));
    await execute(DB, "INSERT INTO app_setting (key, value) VALUES ($1, $2)", ["local_folder", "/home/ada/code"]);
    await expect(
      execute(DB, "INSERT INTO app_setting (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2", [
        "workspace_mode",
        "remote",
      ]),
    ).resolves.toEqual({ rowsAffected: 1, lastInsertId: 2 });
    await expect(execute(DB, "DELETE FROM app_setting")).resolves.toMatchObject({ rowsAffected: 2 });
  });

  it("runs a batch in one transaction: all of its statements or none", async () => {
    const project = ["p2", "Batch", "c", "u"];
    await expect(
      executeBatch(DB, [
        {
          query: "INSERT INTO project_cache (id, name, created_at, updated_at) VALUES ($1, $2, $3, $4)",
          values: project,
        },
        {
          query:
            "INSERT INTO project_node (id, project_id, type, name, sort_order) VALUES ($1, $2, 'file', $3, 0), ($4, $2, 'file', $5, 1)",
          values: ["n2", "p2", "a.py", "n3", "b.py"],
        },
        { query: "UPDATE project_node SET content = 'x' WHERE project_id = 'nowhere'" },
      ]),
    ).resolves.toEqual([
      { rowsAffected: 1, lastInsertId: expect.any(Number) },
      { rowsAffected: 2, lastInsertId: expect.any(Number) },
      { rowsAffected: 0, lastInsertId: expect.any(Number) },
    ]);

    // The third statement fails: the project and its nodes deleted by the first two come back.
    const failing = executeBatch(DB, [
      { query: "DELETE FROM project_node WHERE project_id = $1", values: ["p2"] },
      { query: "DELETE FROM project_cache WHERE id = $1", values: ["p2"] },
      {
        query: "INSERT INTO account (id, email, name, role, last_synced_at) VALUES ($1, $2, $3, $4, NULL)",
        values: ["u1", "again@example.org", "Again", "student"],
      },
    ]);
    await expect(failing).rejects.toEqual(new CommandError("UNIQUE constraint failed: account.id"));
    await expect(
      select(
        DB,
        "SELECT p.name AS project, n.name FROM project_node n JOIN project_cache p ON p.id = n.project_id WHERE p.id = $1 ORDER BY n.sort_order",
        ["p2"],
      ),
    ).resolves.toEqual([
      { project: "Batch", name: "a.py" },
      { project: "Batch", name: "b.py" },
    ]);
    await expect(executeBatch(DB, [])).resolves.toEqual([]);
    await expect(execute(DB, "DELETE FROM project_cache WHERE id = $1", ["p2"])).resolves.toMatchObject({
      rowsAffected: 1,
    });
    await expect(select(DB, "SELECT count(*) AS n FROM project_node WHERE project_id = $1", ["p2"])).resolves.toEqual([
      { n: 0 },
    ]);
  });

  it("closes the database and opens it again with the rows kept", async () => {
    await expect(close(DB)).resolves.toBe(true);
    await expect(select(DB, "SELECT 1")).rejects.toEqual(new CommandError(`database ${DB} is not loaded`));
    await expect(load(DB)).resolves.toBe(DB);
    await expect(select(DB, "SELECT id FROM account")).resolves.toEqual([{ id: "u1" }]);
    await expect(close()).resolves.toBe(true);
    await expect(load("sqlite:../outside.db")).rejects.toEqual(
      new CommandError("the database sqlite:../outside.db must name a file in the configuration folder"),
    );
  });
});
