/*
 * Holds the offline cache's schema as SQL texts and hands them out as a list of numbered
 * migrations. Later texts build on earlier ones: some add columns to tables the first one creates,
 * and the last rebuilds one of those tables, so the order of the list is part of the schema. The
 * tables fall into two groups: copies of assignments, tests and projects that can be synced again,
 * and data that begins on this computer, such as working files, local documents, settings and work
 * waiting to be sent. Rows of the second group may be the only copy.
 */
#include "shell/migrations.hpp"

namespace tavelorn::shell {
namespace {

// Each text is recorded by its digest once it has run on a student's computer: a shipped text never
// changes, not even in white space. A schema change is a new migration.

constexpr const char* kOfflineCache = R"sql(
            CREATE TABLE IF NOT EXISTS account (
                id             TEXT PRIMARY KEY,
                email          TEXT NOT NULL,
                name           TEXT NOT NULL,
                role           TEXT NOT NULL,
                last_synced_at TEXT
            );

            CREATE TABLE IF NOT EXISTS assignment (
                id                 TEXT PRIMARY KEY,
                name               TEXT NOT NULL,
                teacher_name       TEXT NOT NULL,
                language           TEXT NOT NULL,
                entry_file_name    TEXT NOT NULL,
                instructions_json  TEXT NOT NULL,
                starter_content    TEXT NOT NULL,
                total_points       INTEGER NOT NULL,
                deadline_at        TEXT,
                hard_cutoff        INTEGER NOT NULL DEFAULT 0,
                sort_order         INTEGER NOT NULL DEFAULT 0,
                folder_id          TEXT,
                visible_tests_only INTEGER NOT NULL DEFAULT 1,
                synced_at          TEXT NOT NULL
            );

            CREATE TABLE IF NOT EXISTS assignment_test (
                id              TEXT PRIMARY KEY,
                assignment_id   TEXT NOT NULL REFERENCES assignment(id) ON DELETE CASCADE,
                input           TEXT,
                expected_output TEXT NOT NULL,
                points          INTEGER NOT NULL,
                timeout_ms      INTEGER NOT NULL,
                sort_order      INTEGER NOT NULL
            );

            CREATE INDEX IF NOT EXISTS idx_test_assignment ON assignment_test(assignment_id);

            -- The student's own file of an assignment, saved as they type, independent of the server.
            CREATE TABLE IF NOT EXISTS workspace_file (
                assignment_id TEXT PRIMARY KEY REFERENCES assignment(id) ON DELETE CASCADE,
                name          TEXT NOT NULL,
                content       TEXT NOT NULL,
                updated_at    TEXT NOT NULL
            );

            -- Work done offline, replayed in order once a connection returns; idempotency_key is the key the service's submission endpoint expects, so a half-sent queue is safe to send again.
            CREATE TABLE IF NOT EXISTS outbound_submission (
                id              TEXT PRIMARY KEY,
                assignment_id   TEXT NOT NULL,
                idempotency_key TEXT NOT NULL UNIQUE,
                file_name       TEXT NOT NULL,
                file_content    TEXT NOT NULL,
                file_language   TEXT NOT NULL,
                local_points    INTEGER,
                local_available INTEGER,
                runtime_version TEXT,
                created_at      TEXT NOT NULL,
                sent_at         TEXT
            );

            CREATE INDEX IF NOT EXISTS idx_outbound_pending ON outbound_submission(sent_at) WHERE sent_at IS NULL;
        )sql";

// Documents refer to no other table, so replacing or deleting assignments cannot take them along.
// The index serves a listing by sort_order and then name: rows that all keep the default order of
// 0 come out by name.
constexpr const char* kDocuments = R"sql(
            CREATE TABLE IF NOT EXISTS document (
                id         TEXT PRIMARY KEY,
                name       TEXT NOT NULL,
                language   TEXT NOT NULL,
                content    TEXT NOT NULL,
                stdin      TEXT NOT NULL DEFAULT '',
                sort_order INTEGER NOT NULL DEFAULT 0,
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL
            );
            CREATE INDEX IF NOT EXISTS idx_document_order ON document(sort_order, name);
        )sql";

// ADD COLUMN has no IF NOT EXISTS in SQLite, so running this text twice fails on a duplicate
// column. SQLite also demands a default for a NOT NULL column added this way; rows already cached
// become 'not_started' and 'open', while best_points stays null until a value is stored.
constexpr const char* kAssignmentProgress = R"sql(
            ALTER TABLE assignment ADD COLUMN status TEXT NOT NULL DEFAULT 'not_started';
            ALTER TABLE assignment ADD COLUMN best_points INTEGER;
            ALTER TABLE assignment ADD COLUMN deadline_state TEXT NOT NULL DEFAULT 'open';
        )sql";

// One row for each key, so a new setting needs no new migration. The value cannot be null: a
// setting that is not set is a missing row, and other types have to be written as text.
constexpr const char* kAppSettings = R"sql(
            CREATE TABLE IF NOT EXISTS app_setting (
                key   TEXT PRIMARY KEY,
                value TEXT NOT NULL
            );
        )sql";

// Deleting a project takes its nodes along where foreign keys are enforced, but parent_id is a
// plain column, so deleting one node leaves its children in place. pending_project_save refers to
// no table on purpose of its rows outliving a replaced project: content not yet sent stays. Its
// key is the node, so a node has at most one pending save, and a second save has to update or
// replace the first.
constexpr const char* kProjectWorkspaces = R"sql(
            CREATE TABLE IF NOT EXISTS project_cache (
                id         TEXT PRIMARY KEY,
                name       TEXT NOT NULL,
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL
            );

            CREATE TABLE IF NOT EXISTS project_node (
                id         TEXT PRIMARY KEY,
                project_id TEXT NOT NULL REFERENCES project_cache(id) ON DELETE CASCADE,
                parent_id  TEXT,
                type       TEXT NOT NULL,
                name       TEXT NOT NULL,
                content    TEXT,
                language   TEXT,
                sort_order INTEGER NOT NULL DEFAULT 0
            );

            CREATE INDEX IF NOT EXISTS idx_project_node_project ON project_node(project_id, parent_id, sort_order, name);

            CREATE TABLE IF NOT EXISTS pending_project_save (
                node_id    TEXT PRIMARY KEY,
                project_id TEXT NOT NULL,
                content    TEXT NOT NULL,
                updated_at TEXT NOT NULL
            );
        )sql";

// Rows already queued become kind 'submission' with no attempts, no error and no next attempt
// time. The index on pending rows still looks at sent_at alone, so a row that was given up but
// never sent stays in it; a query for work that is due has to test gave_up and next_attempt_at
// itself.
constexpr const char* kOutboundRetries = R"sql(
            ALTER TABLE outbound_submission ADD COLUMN kind TEXT NOT NULL DEFAULT 'submission';
            ALTER TABLE outbound_submission ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
            ALTER TABLE outbound_submission ADD COLUMN last_error TEXT;
            ALTER TABLE outbound_submission ADD COLUMN next_attempt_at TEXT;
            ALTER TABLE outbound_submission ADD COLUMN gave_up INTEGER NOT NULL DEFAULT 0;
        )sql";

// SQLite cannot drop a foreign key in place: the table is rebuilt without it, rows and all.
constexpr const char* kKeepWorkingFiles = R"sql(
            CREATE TABLE workspace_file_kept (
                assignment_id TEXT PRIMARY KEY,
                name          TEXT NOT NULL,
                content       TEXT NOT NULL,
                updated_at    TEXT NOT NULL
            );
            INSERT INTO workspace_file_kept (assignment_id, name, content, updated_at) SELECT assignment_id, name, content, updated_at FROM workspace_file;
            DROP TABLE workspace_file;
            ALTER TABLE workspace_file_kept RENAME TO workspace_file;
        )sql";

}  // namespace

// Versions run from 1 without gaps, in the order the texts depend on each other. A schema change
// goes at the end with the next number; moving an entry ahead of the one that creates its table
// would make its ALTER TABLE fail on a new database.
std::vector<host::Migration> offline_cache_migrations() {
  using host::Migration;
  // The seventh step matters for the student's work: under the first schema, replacing an
  // assignment row deletes the old one, and the cascade would delete the working file with it. It
  // copies the rows before it drops the old table and renames last, so the name workspace_file
  // stays valid for the queries that use it.
  return {
      Migration{1, "offline cache for assignments, tests and the outbound queue", kOfflineCache},
      Migration{2, "local files that belong to the person using the app", kDocuments},
      Migration{3, "assignment progress carried into the offline cache", kAssignmentProgress},
      Migration{4, "remember the assigned local folder path", kAppSettings},
      Migration{5, "offline cache for project workspaces and pending file saves", kProjectWorkspaces},
      Migration{6, "retry bookkeeping for the outbound queue", kOutboundRetries},
      Migration{7, "keep the student's working file when an assignment row is replaced", kKeepWorkingFiles},
  };
}

}  // namespace tavelorn::shell
