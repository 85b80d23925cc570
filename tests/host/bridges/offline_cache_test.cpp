// The offline cache's migrations as the bridge applies them: schema, bookkeeping, upgrades,
// cascades, and the refusals that keep a damaged or foreign database as it is.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/migrations.hpp"
#include "sql_client.hpp"

namespace tavelorn::testing {
namespace {

using host::Json;
using host::Migration;

// Unwraps an answer that must be a success. The error is dereferenced just when the expectation
// fails, which is when there is one. The failure does not stop the test, so a caller that cannot
// go on needs an ASSERT of its own; an answer without a value comes back as JSON null.
Json value_of(const SqlAnswer& answer) {
  EXPECT_FALSE(answer.error) << *answer.error;
  return answer.value.value_or(Json());
}

// The counterpart of value_of for calls that must be refused: an unexpected success fails the test
// and yields an empty string, so the caller's comparison with the message fails too.
std::string error_of(const SqlAnswer& answer) {
  EXPECT_TRUE(answer.error) << "answered " << answer;
  return answer.error.value_or("");
}

std::string hex(std::string_view bytes) {
  std::string out;
  char digits[3];
  // The bytes are read as unsigned because a negative char would be widened with its sign: 0xc1
  // would print as ffffffc1, cut to "ff" by the three-character buffer, instead of "c1".
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

// Gives the list as it stood at an earlier version, for building a database that is then upgraded.
// The count must not exceed the full list, since resize would pad it with blank migrations.
std::vector<Migration> first_migrations(std::size_t count) {
  auto all = shell::offline_cache_migrations();
  all.resize(count);
  return all;
}

// Column lines as "name TYPE [notnull] [default X] [pk]".
std::vector<std::string> columns(SqlClient& client, const std::string& table) {
  std::vector<std::string> out;
  for (const Json& c : value_of(client.select("SELECT name, type, \"notnull\" AS nn, dflt_value AS dflt, pk "
                                              "FROM pragma_table_info($1) ORDER BY cid",
                                              {table}))) {
    std::string line = c["name"].get<std::string>() + " " + c["type"].get<std::string>();
    if (c["nn"] == 1) line += " notnull";
    // SQLite reports a default as its SQL text, so a string keeps its quotes: the status column
    // becomes "status TEXT notnull default 'not_started'".
    if (!c["dflt"].is_null()) line += " default " + c["dflt"].get<std::string>();
    // The pk value is the column's place in the primary key, counted from 1, so a second column of
    // a compound key would not be marked.
    if (c["pk"] == 1) line += " pk";
    out.push_back(line);
  }
  return out;
}

// Tables, indexes and bookkeeping rows: what a refused load must leave exactly as it was.
Json snapshot(const std::filesystem::path& folder) {
  // This client is given no migrations, so it can open and read a database that the full list
  // refuses. The bookkeeping table must exist already, or the second query fails the test.
  SqlClient plain(folder);
  value_of(plain.load());
  return {value_of(plain.select("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")),
          value_of(plain.select("SELECT * FROM _schema_migrations ORDER BY version"))};
}

struct Golden {
  std::int64_t version;
  const char* description;
  const char* sha384;
};

// Row i describes migration i, and both the source texts and the rows recorded in a fresh database
// are held against it. Databases already in use store these checksums and refuse a text that
// differs, so a schema change belongs in a new row at the end, not in an edited one. A new row
// also means updating the tests here that expect 7 migrations.
constexpr Golden kShipped[] = {
    {1, "offline cache for assignments, tests and the outbound queue",
     "c1bf21211ea32ecc625ece4357058d0bd654e917c3287ca9cf53dcfedb3614488df9d89b144fc4e57f30228909c0bce3"},
    {2, "local files that belong to the person using the app",
     "0259e774a0797e782837f3addba554a44aa1d762e33c658e054744468c75cce6edeebb1682549d8a4b1b58c4cdea256b"},
    {3, "assignment progress carried into the offline cache",
     "64554ee1f50c4ff1c27026a32f205402d08a3daa993847ea3b6cb8b4af4a55be978d21c68921cf9b5b99af610dc896de"},
    {4, "remember the assigned local folder path",
     "1a3e9ecd0f6d150e3d3604f0654340298b5330e7decb3f2fbd1adbc9e67e1ad4ac825eb325eb13183da204fe66ddec15"},
    {5, "offline cache for project workspaces and pending file saves",
     "a9bf00c6988d5884c644e2e2964fd1b61580a55754260a9a40001bfaab5fdc1539d377b6fb644dcf51993dc8113200b5"},
    {6, "retry bookkeeping for the outbound queue",
     "dba3522adc7d23663b069981b275d0af96d5ae38642fd60c71bf12b516de9d0fdf8991066231e9ec9e74d4f07de46408"},
    {7, "keep the student's working file when an assignment row is replaced",
     "6fedbcbdc8562b56e663220cd3cce6f38c191ff87c84f637d81733121b70b9651b828bf0f30ba37adf40f2c863cb3935"},
};

TEST(OfflineCacheMigrations, ShippedTextsNeverChange) {
  // The digest itself, against the standard's own example.
  EXPECT_EQ(
      hex(host::migration_checksum("abc")),
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  const auto migrations = shell::offline_cache_migrations();
  // This has to stop the test on a mismatch, because the loop indexes kShipped by the position in
  // migrations and could run past its end.
  ASSERT_EQ(migrations.size(), std::size(kShipped));
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    SCOPED_TRACE(migrations[i].version);
    EXPECT_EQ(migrations[i].version, kShipped[i].version);
    EXPECT_EQ(migrations[i].description, kShipped[i].description);
    EXPECT_EQ(migrations[i].kind, Migration::Kind::up);
    // The digest covers the SQL text itself, so even a change of spacing or of an SQL comment
    // shows up here.
    EXPECT_EQ(hex(host::migration_checksum(migrations[i].sql)), kShipped[i].sha384);
  }
}

// Pins the outcome of the whole chain rather than of single migrations: columns, table list,
// indexes, foreign keys and bookkeeping rows are each read back from SQLite's own catalogue and
// compared in full.
TEST(OfflineCacheSchema, AFreshDatabaseEndsAtTheFinalSchemaWithSevenRecordedMigrations) {
  TempDir dir;
  SqlClient client(dir.path(), shell::offline_cache_migrations());
  ASSERT_EQ(value_of(client.load()), "sqlite:tavelorn.db");

  // Keep the entries in name order, because the list of names built from them is compared with a
  // query sorted by name. SQLite compares bytes by default, so the underscore (0x5f) puts
  // _schema_migrations before account (a is 0x61).
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"_schema_migrations",
       {"version BIGINT pk", "description TEXT notnull",
        "installed_on TIMESTAMP notnull default CURRENT_TIMESTAMP", "success BOOLEAN notnull",
        "checksum BLOB notnull", "execution_time BIGINT notnull"}},
      {"account",
       {"id TEXT pk", "email TEXT notnull", "name TEXT notnull", "role TEXT notnull", "last_synced_at TEXT"}},
      {"app_setting", {"key TEXT pk", "value TEXT notnull"}},
      {"assignment",
       {"id TEXT pk", "name TEXT notnull", "teacher_name TEXT notnull", "language TEXT notnull",
        "entry_file_name TEXT notnull", "instructions_json TEXT notnull", "starter_content TEXT notnull",
        "total_points INTEGER notnull", "deadline_at TEXT", "hard_cutoff INTEGER notnull default 0",
        "sort_order INTEGER notnull default 0", "folder_id TEXT",
        "visible_tests_only INTEGER notnull default 1", "synced_at TEXT notnull",
        "status TEXT notnull default 'not_started'", "best_points INTEGER",
        "deadline_state TEXT notnull default 'open'"}},
      {"assignment_test",
       {"id TEXT pk", "assignment_id TEXT notnull", "input TEXT", "expected_output TEXT notnull",
        "points INTEGER notnull", "timeout_ms INTEGER notnull", "sort_order INTEGER notnull"}},
      {"document",
       {"id TEXT pk", "name TEXT notnull", "language TEXT notnull", "content TEXT notnull",
        "stdin TEXT notnull default ''", "sort_order INTEGER notnull default 0", "created_at TEXT notnull",
        "updated_at TEXT notnull"}},
      {"outbound_submission",
       {"id TEXT pk", "assignment_id TEXT notnull", "idempotency_key TEXT notnull", "file_name TEXT notnull",
        "file_content TEXT notnull", "file_language TEXT notnull", "local_points INTEGER",
        "local_available INTEGER", "runtime_version TEXT", "created_at TEXT notnull", "sent_at TEXT",
        "kind TEXT notnull default 'submission'", "attempts INTEGER notnull default 0", "last_error TEXT",
        "next_attempt_at TEXT", "gave_up INTEGER notnull default 0"}},
      {"pending_project_save",
       {"node_id TEXT pk", "project_id TEXT notnull", "content TEXT notnull", "updated_at TEXT notnull"}},
      {"project_cache",
       {"id TEXT pk", "name TEXT notnull", "created_at TEXT notnull", "updated_at TEXT notnull"}},
      {"project_node",
       {"id TEXT pk", "project_id TEXT notnull", "parent_id TEXT", "type TEXT notnull", "name TEXT notnull",
        "content TEXT", "language TEXT", "sort_order INTEGER notnull default 0"}},
      {"workspace_file",
       {"assignment_id TEXT pk", "name TEXT notnull", "content TEXT notnull", "updated_at TEXT notnull"}},
  };
  Json names = Json::array();
  for (const auto& [table, expected] : tables) {
    names.push_back({{"name", table}});
    EXPECT_EQ(columns(client, table), expected) << table;
  }
  // The full list is compared, so a leftover or unexpected table fails here even though the loop
  // above would not look at it.
  EXPECT_EQ(value_of(client.select("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
            names);

  // Indexes that SQLite creates by itself for PRIMARY KEY and UNIQUE have no SQL text, so the IS
  // NOT NULL test leaves just those made by CREATE INDEX.
  EXPECT_EQ(
      value_of(client.select(
          "SELECT m.name, m.tbl_name AS tbl, (SELECT group_concat(i.name, ',') FROM "
          "pragma_index_info(m.name) i) "
          "AS cols, (SELECT l.partial FROM pragma_index_list(m.tbl_name) l WHERE l.name = m.name) AS partial "
          "FROM sqlite_master m WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.name")),
      Json::parse(R"([
              {"name": "idx_document_order", "tbl": "document", "cols": "sort_order,name", "partial": 0},
              {"name": "idx_outbound_pending", "tbl": "outbound_submission", "cols": "sent_at", "partial": 1},
              {"name": "idx_project_node_project", "tbl": "project_node",
               "cols": "project_id,parent_id,sort_order,name", "partial": 0},
              {"name": "idx_test_assignment", "tbl": "assignment_test", "cols": "assignment_id", "partial": 0}])"));
  // The partial flag says that there is a WHERE clause but not which one, so the statement itself
  // is compared as well.
  EXPECT_EQ(
      value_of(client.select("SELECT sql FROM sqlite_master WHERE name = 'idx_outbound_pending'"))[0]["sql"],
      "CREATE INDEX idx_outbound_pending ON outbound_submission(sent_at) WHERE sent_at IS NULL");

  // The join drops tables without foreign keys. That workspace_file and pending_project_save are
  // absent from the expected rows matters: their contents must outlive the assignment or project
  // they name.
  EXPECT_EQ(
      value_of(client.select(
          "SELECT m.name AS tbl, f.\"table\" AS parent, f.\"from\" AS col, f.\"to\" AS ref, f.on_delete "
          "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name")),
      Json::parse(R"([
              {"tbl": "assignment_test", "parent": "assignment", "col": "assignment_id", "ref": "id",
               "on_delete": "CASCADE"},
              {"tbl": "project_node", "parent": "project_cache", "col": "project_id", "ref": "id",
               "on_delete": "CASCADE"}])"));

  // The installation time differs from run to run, so its storage type is checked instead of its
  // value.
  const Json rows = value_of(client.select(
      "SELECT version, description, success, checksum, execution_time, typeof(installed_on) AS installed "
      "FROM _schema_migrations ORDER BY version"));
  ASSERT_EQ(rows.size(), std::size(kShipped));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(rows[i]["version"], kShipped[i].version);
    EXPECT_EQ(rows[i]["description"], kShipped[i].description);
    EXPECT_EQ(rows[i]["success"], 1);
    std::string checksum;
    // A blob arrives as a JSON array of numbers from 0 to 255. The first byte of migration 1 is
    // 193, which is stored as a char and printed by hex as "c1".
    for (const Json& byte : rows[i]["checksum"]) checksum.push_back(static_cast<char>(byte.get<int>()));
    EXPECT_EQ(hex(checksum), kShipped[i].sha384);
    EXPECT_GT(rows[i]["execution_time"].get<std::int64_t>(), 0);
    EXPECT_EQ(rows[i]["installed"], "text");
  }

  // A second load, by this bridge or a later one, applies nothing again.
  EXPECT_EQ(value_of(client.load()), "sqlite:tavelorn.db");
  SqlClient later(dir.path(), shell::offline_cache_migrations());
  EXPECT_EQ(value_of(later.load()), "sqlite:tavelorn.db");
  EXPECT_EQ(value_of(later.select("SELECT count(*) AS n FROM _schema_migrations")),
            Json::parse(R"([{"n": 7}])"));
}

TEST(OfflineCacheSchema, WorkingFilesSurviveTheUpgradeFromVersionSix) {
  TempDir dir;
  // The contents are chosen to be easy to damage in a copy: a non-ASCII letter, line breaks and a
  // tab in one file, and an empty text in the other, which must not come back as null.
  const Json files = Json::parse(R"([
    {"assignment_id": "a1", "name": "main.py", "content": "print('hé')\n\tx = 1\n", "updated_at": "2024-05-01T10:00:00.000Z"},
    {"assignment_id": "a2", "name": "Main.java", "content": "", "updated_at": "2024-05-02T11:30:00.500Z"}])");
  {
    // The inner block ends this client before the newer list opens the same folder, as when an
    // application is replaced between two runs.
    SqlClient six(dir.path(), first_migrations(6));
    value_of(six.load());
    // At version 6 workspace_file still refers to assignment, so the parent rows have to exist
    // before the files can be inserted.
    for (const char* id : {"a1", "a2"}) {
      value_of(six.execute(
          "INSERT INTO assignment (id, name, teacher_name, language, entry_file_name, instructions_json, "
          "starter_content, total_points, synced_at) VALUES ($1, 'n', 't', 'python', 'main.py', '[]', '', "
          "10, 's')",
          {id}));
    }
    for (const Json& file : files) {
      value_of(six.execute("INSERT INTO workspace_file VALUES ($1, $2, $3, $4)",
                           {file["assignment_id"], file["name"], file["content"], file["updated_at"]}));
    }
    // Confirms the starting point: the count of 0 after the upgrade means something only if the
    // key was there before.
    EXPECT_EQ(value_of(six.select("SELECT count(*) AS n FROM pragma_foreign_key_list('workspace_file')")),
              Json::parse(R"([{"n": 1}])"));
  }

  SqlClient seven(dir.path(), shell::offline_cache_migrations());
  ASSERT_EQ(value_of(seven.load()), "sqlite:tavelorn.db");
  EXPECT_EQ(value_of(seven.select("SELECT * FROM workspace_file ORDER BY assignment_id")), files);
  EXPECT_EQ(value_of(seven.select("SELECT count(*) AS n FROM pragma_foreign_key_list('workspace_file')")),
            Json::parse(R"([{"n": 0}])"));
  EXPECT_EQ(
      value_of(seven.select("SELECT version FROM _schema_migrations WHERE success ORDER BY version")).size(),
      7u);
  // No table of this name may remain once the upgrade is complete.
  EXPECT_EQ(value_of(seven.select("SELECT name FROM sqlite_master WHERE name = 'workspace_file_kept'")),
            Json::array());
}

TEST(OfflineCacheSchema, ConstraintsDefaultsAndCascades) {
  TempDir dir;
  SqlClient client(dir.path(), shell::offline_cache_migrations());
  ASSERT_EQ(value_of(client.load()), "sqlite:tavelorn.db");
  // An error in a statement run this way fails the test but does not end it, so later expectations
  // may fail as a consequence; look at the first failure.
  const auto run = [&](const std::string& query, Json values = Json::array()) {
    value_of(client.execute(query, std::move(values)));
  };
  // The name is joined into the query because SQL placeholders stand for values, not for tables,
  // so pass fixed names.
  const auto count = [&](const std::string& table) {
    return value_of(client.select("SELECT count(*) AS n FROM " + table))[0]["n"].get<int>();
  };

  run("INSERT INTO assignment (id, name, teacher_name, language, entry_file_name, instructions_json, "
      "starter_content, total_points, synced_at) VALUES ('a1', 'n', 't', 'java', 'Main.java', '[]', '', 5, "
      "'s')");
  // The insert above leaves these columns out, so what is read back are the schema's defaults,
  // with null for best_points, which has none.
  EXPECT_EQ(value_of(client.select("SELECT status, best_points, deadline_state, hard_cutoff, sort_order, "
                                   "visible_tests_only FROM assignment")),
            Json::parse(R"([{"status": "not_started", "best_points": null, "deadline_state": "open",
                             "hard_cutoff": 0, "sort_order": 0, "visible_tests_only": 1}])"));
  run("INSERT INTO assignment_test VALUES ('t1', 'a1', NULL, 'out', 1, 1000, 0), ('t2', 'a1', 'in', 'out', "
      "2, 1000, 1)");
  run("INSERT INTO workspace_file VALUES ('a1', 'Main.java', 'class Main {}', 'now')");
  // SQLite by default leaves foreign keys unenforced until a connection turns them on. This
  // refusal shows that the client's connection has them on, without which the cascades below would
  // delete nothing.
  EXPECT_EQ(error_of(client.execute("INSERT INTO assignment_test VALUES ('t3', 'none', NULL, 'o', 1, 1, 0)")),
            "FOREIGN KEY constraint failed");
  // Both tests of a1 go with it through the cascade, while its working file stays, since that
  // table has had no foreign key from version 7 on.
  run("DELETE FROM assignment WHERE id = 'a1'");
  EXPECT_EQ(count("assignment_test"), 0);
  EXPECT_EQ(count("workspace_file"), 1);

  run("INSERT INTO project_cache VALUES ('p1', 'P', 'c', 'u'), ('p2', 'Q', 'c', 'u')");
  run("INSERT INTO project_node (id, project_id, parent_id, type, name) VALUES "
      "('n1', 'p1', NULL, 'folder', 'src'), ('n2', 'p1', 'n1', 'file', 'a.py'), ('n3', 'p2', NULL, 'file', "
      "'b.py')");
  run("INSERT INTO pending_project_save VALUES ('n2', 'p1', 'x = 1', 'now')");
  // Nodes n1 and n2 belong to p1 and vanish with it, which leaves n3 of p2. The unsaved text for
  // n2 stays although its node is gone.
  run("DELETE FROM project_cache WHERE id = 'p1'");
  EXPECT_EQ(value_of(client.select("SELECT id FROM project_node")), Json::parse(R"([{"id": "n3"}])"));
  EXPECT_EQ(count("pending_project_save"), 1);

  // Assignment a1 was deleted above, yet these rows are accepted: a queued submission does not
  // depend on a cached assignment.
  const std::string enqueue =
      "INSERT INTO outbound_submission (id, assignment_id, idempotency_key, file_name, file_content, "
      "file_language, created_at) VALUES ($1, 'a1', $2, 'f', 'c', 'python', 'now')";
  run(enqueue, {"o1", "key"});
  // The id differs and just the key repeats, so the refusal comes from the key's own unique
  // constraint. The query that follows then finds the single row o1.
  EXPECT_EQ(error_of(client.execute(enqueue, {"o2", "key"})),
            "UNIQUE constraint failed: outbound_submission.idempotency_key");
  EXPECT_EQ(
      value_of(client.select("SELECT kind, attempts, gave_up, sent_at, last_error FROM outbound_submission")),
      Json::parse(
          R"([{"kind": "submission", "attempts": 0, "gave_up": 0, "sent_at": null, "last_error": null}])"));
  run("INSERT INTO document (id, name, language, content, created_at, updated_at) VALUES ('d', 'n', 'py', "
      "'', 'c', 'u')");
  EXPECT_EQ(value_of(client.select("SELECT stdin, sort_order FROM document")),
            Json::parse(R"([{"stdin": "", "sort_order": 0}])"));
}

TEST(OfflineCacheSchema, AChangedTextRefusesTheLoadAndChangesNothing) {
  TempDir dir;
  {
    SqlClient six(dir.path(), first_migrations(6));
    value_of(six.load());
  }
  // Taken at version 6, so both an applied migration 7 and a rewritten bookkeeping row would show
  // as a difference.
  const Json before = snapshot(dir.path());

  auto edited = shell::offline_cache_migrations();
  const auto at = edited[2].sql.find("'open'");
  // Without this stop a failed search would go unnoticed: npos + 1 wraps to 0, and the edit would
  // overwrite the first character of the text instead.
  ASSERT_NE(at, std::string::npos);
  edited[2].sql[at + 1] = 'O';  // one character of migration 3
  SqlClient client(dir.path(), edited);
  EXPECT_EQ(error_of(client.load()), "migration 3 was applied before but its text has changed");
  // A refused load leaves the client without a database, so a caller cannot go on working with an
  // outdated schema.
  EXPECT_EQ(error_of(client.select("SELECT 1")), "database sqlite:tavelorn.db is not loaded");
  // Migration 7 did not run: the working files keep their foreign key.
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(OfflineCacheSchema, PartlyAppliedUnknownAndFailingMigrationsAreRefused) {
  // Migration 2 creates b before its INSERT fails, so the absence of b shows that the statements
  // of one migration are undone together. Migration 3 is valid, and the absence of c shows that
  // the run stops at the failure.
  const std::vector<Migration> small = {
      {1, "first", "CREATE TABLE a (x);"},
      {2, "second", "CREATE TABLE b (y); INSERT INTO nowhere VALUES (1);"},
      {3, "third", "CREATE TABLE c (z);"},
  };
  {
    // A failing migration rolls back whole; the ones before it stay applied.
    TempDir dir;
    SqlClient client(dir.path(), small);
    EXPECT_EQ(error_of(client.load()), "migration 2 failed: no such table: nowhere");
    EXPECT_EQ(error_of(client.select("SELECT 1")), "database sqlite:tavelorn.db is not loaded");
    SqlClient plain(dir.path());
    value_of(plain.load());
    EXPECT_EQ(value_of(plain.select("SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'c')")),
              Json::parse(R"([{"name": "a"}])"));
    // The failed migration leaves no row at all, not even one marked unsuccessful, so it does not
    // count as partly applied at the next load.
    EXPECT_EQ(value_of(plain.select("SELECT version, success FROM _schema_migrations")),
              Json::parse(R"([{"version": 1, "success": 1}])"));
  }
  // Each case damages the bookkeeping of a complete database and names the exact refusal. The
  // first marks versions 6 and 4 as unfinished, and the message names the lower one. The second
  // adds version 9, which the list of 7 does not contain.
  const struct {
    const char* damage;
    const char* error;
  } cases[] = {
      {"UPDATE _schema_migrations SET success = FALSE WHERE version IN (6, 4)",
       "migration 4 was left partly applied; repair the database, then remove its row from "
       "_schema_migrations"},
      {"INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
       "VALUES (9, 'later', TRUE, x'00', 1)",
       "migration 9 was applied before but is missing from the known migrations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDir dir;
    {
      SqlClient client(dir.path(), shell::offline_cache_migrations());
      value_of(client.load());
      value_of(client.execute(c.damage));
    }
    // The snapshot is taken after the damage, so the refused load may neither repair the rows nor
    // add to them.
    const Json before = snapshot(dir.path());
    SqlClient client(dir.path(), shell::offline_cache_migrations());
    EXPECT_EQ(error_of(client.load()), c.error);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(OfflineCacheSchema, TwoProgramsOpeningANewDatabaseAtOnceBothSucceed) {
  // Whether the two loads really overlap depends on timing, so the race is repeated, each time
  // with a new folder.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    SqlClient first(dir.path(), shell::offline_cache_migrations());
    SqlClient second(dir.path(), shell::offline_cache_migrations());
    // Both requests are sent before either result is awaited; calling load() on one client and
    // then the other would run them in turn and test nothing.
    auto a = first.send("plugin:sql|load", {{"db", "sqlite:tavelorn.db"}});
    auto b = second.send("plugin:sql|load", {{"db", "sqlite:tavelorn.db"}});
    EXPECT_EQ(value_of(a.get()), "sqlite:tavelorn.db");
    EXPECT_EQ(value_of(b.get()), "sqlite:tavelorn.db");
    // Seven successful rows, read through the first client, show that the chain was recorded once
    // although both clients set out to apply it. The query below checks that the second client
    // sees the finished schema too.
    EXPECT_EQ(value_of(first.select("SELECT count(*) AS n FROM _schema_migrations WHERE success")),
              Json::parse(R"([{"n": 7}])"));
    EXPECT_EQ(value_of(second.select("SELECT count(*) AS n FROM workspace_file")),
              Json::parse(R"([{"n": 0}])"));
  }
}

}  // namespace
}  // namespace tavelorn::testing
