// The SQL bridge's connections and migrations: each connection confined to its own file by an
// authorizer, run statement by statement with its cache of prepared statements, opened in
// write-ahead mode, and the migrations with their bookkeeping table.

#include "host/bridges/sql_connections.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include "common/text.hpp"

namespace tavelorn::host {
namespace sqlite {
namespace {

constexpr std::string_view kOtherFilesRefused =
    "a database of the bridge cannot attach or write other database files (ATTACH, VACUUM)";
constexpr std::string_view kStorePlaceRefused =
    "a database of the bridge cannot change the folders where SQLite keeps its files";

// Refuses every attachment (which is also how VACUUM and VACUUM INTO reach their second file) and
// the pragmas that move SQLite's temporary or data files to another folder.
int authorize(void* data, int action, const char* first, const char*, const char*, const char*) {
  auto* refusal = static_cast<Refusal*>(data);
  if (action == SQLITE_ATTACH) {
    refusal->text = kOtherFilesRefused;
    return SQLITE_DENY;
  }
  if (action == SQLITE_PRAGMA && first != nullptr &&
      (sqlite3_stricmp(first, "temp_store_directory") == 0 ||
       sqlite3_stricmp(first, "data_store_directory") == 0)) {
    refusal->text = kStorePlaceRefused;
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

const std::string& migration_table_ddl() {
  static const std::string ddl = "CREATE TABLE IF NOT EXISTS " + std::string(kMigrationTable) +
                                 " (\n"
                                 "    version BIGINT PRIMARY KEY,\n"
                                 "    description TEXT NOT NULL,\n"
                                 "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                                 "    success BOOLEAN NOT NULL,\n"
                                 "    checksum BLOB NOT NULL,\n"
                                 "    execution_time BIGINT NOT NULL\n"
                                 ")";
  return ddl;
}

std::string table_query(std::string_view before, std::string_view after = "") {
  return std::string(before) + std::string(kMigrationTable) + std::string(after);
}

common::Failure refuse_dirty(std::int64_t version) {
  return common::fail("migration " + std::to_string(version) +
                      " was left partly applied; repair the database, then remove its row from " +
                      std::string(kMigrationTable));
}

common::Failure refuse_changed(std::int64_t version) {
  return common::fail("migration " + std::to_string(version) +
                      " was applied before but its text has changed");
}

// Inside the migration's transaction: applies it and records it, then commits. False (with the
// transaction rolled back) when another connection applied it first; a failure leaves the
// transaction to the caller.
common::Result<bool> record_migration(sqlite3* db, const Migration& migration, const std::string& checksum) {
  {
    Statement applied(db, table_query("SELECT success, checksum FROM ", " WHERE version = ?1"));
    applied.bind(1, migration.version);
    const auto row = applied.step();
    if (!row) return row.failure();
    if (row.value()) {
      const bool success = sqlite3_column_int(applied.get(), 0) != 0;
      const std::string stored = applied.column_blob(1);
      if (auto ended = exec(db, "ROLLBACK"); !ended) return ended.failure();
      if (!success) return refuse_dirty(migration.version);
      if (stored != checksum) return refuse_changed(migration.version);
      return false;
    }
  }
  if (sqlite3_exec(db, migration.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return common::fail("migration " + std::to_string(migration.version) + " failed: " + sqlite3_errmsg(db));
  }
  Statement record(db, table_query("INSERT INTO ",
                                   " (version, description, success, checksum, execution_time) "
                                   "VALUES (?1, ?2, TRUE, ?3, -1)"));
  record.bind(1, migration.version);
  record.bind(2, migration.description);
  record.bind_blob(3, checksum);
  if (auto done = record.step(); !done) return done.failure();
  if (auto committed = exec(db, "COMMIT"); !committed) return committed.failure();
  return true;
}

// Applies one migration in a transaction of its own, unless another connection applied it first.
common::Status apply_migration(sqlite3* db, const Migration& migration, const std::string& checksum) {
  const auto started = std::chrono::steady_clock::now();
  // Immediate: the write lock is taken now, so that a second process waits here and then sees the
  // row the first one wrote.
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return begun;
  {
    const RollbackGuard rollback(db);
    const auto recorded = record_migration(db, migration, checksum);
    if (!recorded) return recorded.failure();
    if (!recorded.value()) return {};
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  Statement timing(db, table_query("UPDATE ", " SET execution_time = ?1 WHERE version = ?2"));
  timing.bind(1, static_cast<std::int64_t>(elapsed.count()));
  timing.bind(2, migration.version);
  if (auto done = timing.step(); !done) return done.failure();
  return {};
}

}  // namespace
}  // namespace sqlite

using sqlite::bind_values;
using sqlite::column_value;
using sqlite::failure_of;
using sqlite::only_blank;

SqlBridge::Connection::Connection(sqlite3* handle, std::size_t cache_size) : db(handle), cache(cache_size) {
  // No second database may be attached at all; the authorizer says so first, in plain words.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(db, &sqlite::authorize, &refusal);
}

SqlBridge::Connection::~Connection() {
  cache.clear();
  sqlite3_close_v2(db);
}

common::Result<std::int64_t> SqlBridge::Connection::run(const std::string& query, const Json& values,
                                                        Json* rows) {
  refusal.text = {};
  auto changed = run_statements(query, values, rows);
  if (!changed && !refusal.text.empty()) return common::fail(std::string(refusal.text));
  return changed;
}

common::Result<std::int64_t> SqlBridge::Connection::run_statements(const std::string& query,
                                                                   const Json& values, Json* rows) {
  if (sqlite3_stmt* cached = cache.find(query)) return step(cached, values, rows, true);
  std::int64_t changed = 0;
  const char* const end = query.data() + query.size();
  const char* tail = query.data();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v3(db, tail, static_cast<int>(end - tail), SQLITE_PREPARE_PERSISTENT, &stmt, &next) !=
        SQLITE_OK) {
      return failure_of(db);
    }
    const bool alone = tail == query.data() && only_blank(next, end);
    const bool progressed = next > tail;
    tail = next;
    if (stmt == nullptr) {  // only blanks or comments
      if (!progressed) break;
      continue;
    }
    const bool kept = alone && cache.keep(query, stmt);
    const auto stepped = step(stmt, values, rows, kept);
    if (!kept) sqlite3_finalize(stmt);
    if (!stepped) return stepped.failure();
    changed += stepped.value();
    if (!progressed) break;
  }
  return changed;
}

common::Result<std::int64_t> SqlBridge::Connection::step(sqlite3_stmt* stmt, const Json& values, Json* rows,
                                                         bool reuse) {
  // A kept statement is put back for its next use whatever happens here.
  struct Rewind {
    sqlite3_stmt* stmt;
    bool reuse;
    ~Rewind() {
      if (!reuse) return;
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  } rewind{stmt, reuse};
  if (auto bound = bind_values(db, stmt, values); !bound) return bound.failure();
  const std::int64_t before = sqlite3_total_changes64(db);
  // Columns are read once the first row is there: a kept statement that SQLite prepares again
  // after a schema change may have other columns than it had before ("SELECT *").
  int columns = -1;
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (rows == nullptr) continue;
    if (columns < 0) {
      columns = sqlite3_column_count(stmt);
      names.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        names.push_back(common::to_utf8_lossy(name ? name : ""));
      }
    }
    Json row = Json::object();
    for (int c = 0; c < columns; ++c) row[names[static_cast<std::size_t>(c)]] = column_value(stmt, c);
    rows->push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return failure_of(db);
  // sqlite3_changes keeps the count of the last statement that changed rows; count it only when
  // this one changed something.
  return sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
}

namespace sqlite {

common::Result<std::unique_ptr<SqlBridge::Connection>> open_connection(const std::string& path,
                                                                       const SqlBridge::Options& options) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return common::fail(text);
  }
  auto connection = std::make_unique<SqlBridge::Connection>(db, options.statement_cache);
  sqlite3_busy_timeout(db, static_cast<int>(std::min<std::int64_t>(options.busy_timeout.count(),
                                                                   std::numeric_limits<int>::max())));
  if (auto set = exec(db, "PRAGMA foreign_keys = ON"); !set) return set.failure();
  // Write-ahead logging: one sync per commit, and readers never wait for a writer. Switching needs
  // the file to itself, which the busy timeout does not wait for, so another process that has it
  // open is waited for here; a file that stays busy keeps its journal mode.
  const auto deadline = std::chrono::steady_clock::now() + options.busy_timeout;
  for (;;) {
    const int mode = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (mode == SQLITE_OK) break;
    if ((mode & 0xff) != SQLITE_BUSY && (mode & 0xff) != SQLITE_LOCKED) return failure_of(db);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (auto set = exec(db, "PRAGMA synchronous = FULL"); !set) return set.failure();
  return connection;
}

common::Status apply_migrations(sqlite3* db, const std::vector<Migration>& migrations) {
  if (auto made = exec(db, migration_table_ddl()); !made) return made;
  {
    Statement dirty(db,
                    table_query("SELECT version FROM ", " WHERE success = FALSE ORDER BY version LIMIT 1"));
    const auto row = dirty.step();
    if (!row) return row.failure();
    if (row.value()) return refuse_dirty(sqlite3_column_int64(dirty.get(), 0));
  }
  std::vector<std::string> checksums;
  checksums.reserve(migrations.size());
  for (const Migration& migration : migrations) checksums.push_back(migration_checksum(migration.sql));

  // Every applied version is checked before anything is applied, so a refused load changes nothing.
  std::set<std::int64_t> applied;
  {
    Statement rows(db, table_query("SELECT version, checksum FROM ", " ORDER BY version"));
    for (;;) {
      const auto row = rows.step();
      if (!row) return row.failure();
      if (!row.value()) break;
      const std::int64_t version = sqlite3_column_int64(rows.get(), 0);
      const auto known = std::find_if(migrations.begin(), migrations.end(),
                                      [&](const Migration& m) { return m.version == version; });
      if (known == migrations.end()) {
        return common::fail("migration " + std::to_string(version) +
                            " was applied before but is missing from the known migrations");
      }
      if (rows.column_blob(1) != checksums[static_cast<std::size_t>(known - migrations.begin())]) {
        return refuse_changed(version);
      }
      applied.insert(version);
    }
  }
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    if (applied.contains(migrations[i].version)) continue;
    if (auto done = apply_migration(db, migrations[i], checksums[i]); !done) return done;
  }
  return {};
}

}  // namespace sqlite

std::string migration_checksum(std::string_view sql) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA384);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(sql.data()), static_cast<gssize>(sql.size()));
  guint8 digest[48];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace tavelorn::host
