#include "host/bridges/sql.hpp"

#include <glib.h>
#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "common/records.hpp"
#include "common/text.hpp"
#include "host/app_dirs.hpp"
#include "host/application.hpp"

namespace tavelorn::host {
namespace {

constexpr std::string_view kScheme = "sqlite:";

// A failure whose text goes to the page unchanged.
class SqlError : public std::runtime_error {
 public:
  explicit SqlError(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] void fail(sqlite3* db) {
  throw SqlError(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

// A statement prepared for one use and finalized after it.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      fail(db);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // True with a row, false when done.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_);
  }
  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
  void bind(int index, std::string_view text) {
    check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void bind_blob(int index, std::string_view bytes) {
    check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  }
  std::string column_blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) fail(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ---- Prepared statements kept by their text ---------------------------------------------------

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sqlite3_stmt* find(const std::string& sql) {
    const auto found = index_.find(sql);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
  }

  // Takes the statement; false when the cache keeps nothing (the caller finalizes it).
  bool keep(const std::string& sql, sqlite3_stmt* stmt) {
    if (capacity_ == 0) return false;
    if (entries_.size() >= capacity_) {
      index_.erase(entries_.back().first);
      sqlite3_finalize(entries_.back().second);
      entries_.pop_back();
    }
    entries_.emplace_front(sql, stmt);
    index_.emplace(sql, entries_.begin());
    return true;
  }

  void clear() {
    for (auto& entry : entries_) sqlite3_finalize(entry.second);
    entries_.clear();
    index_.clear();
  }

 private:
  using Entries = std::list<std::pair<std::string, sqlite3_stmt*>>;
  std::size_t capacity_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> index_;
};

// ---- Values in and out -------------------------------------------------------------------------

std::string plural_values(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " value" : " values");
}

// The value number a parameter takes: "$N" and "?N" by their number, an anonymous "?" by its place.
std::size_t parameter_number(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_bind_parameter_name(stmt, index);
  if (name == nullptr) return static_cast<std::size_t>(index);
  const std::string_view text(name);
  std::size_t number = 0;
  const bool numbered = text.size() > 1 && (text[0] == '$' || text[0] == '?') &&
                        std::all_of(text.begin() + 1, text.end(), [&](char c) {
                          if (c < '0' || c > '9') return false;
                          // Anything this large has no value anyway; stop before it overflows.
                          number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(c - '0'),
                                                         std::numeric_limits<int>::max());
                          return true;
                        });
  if (!numbered || number == 0) {
    throw SqlError("the query parameter " + std::string(text) + " is not numbered like $1, $2, …");
  }
  return number;
}

void bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int index = 1; index <= count; ++index) {
    const std::size_t number = parameter_number(stmt, index);
    if (number > values.size()) {
      const char* name = sqlite3_bind_parameter_name(stmt, index);
      throw SqlError("the query parameter " + std::string(name ? name : "?") + " has no value (" +
                     plural_values(values.size()) + " given)");
    }
    const Json& value = values[number - 1];
    int rc = SQLITE_OK;
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        rc = sqlite3_bind_null(stmt, index);
        break;
      case Json::value_t::boolean:
        rc = sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
        break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned: {
        const auto number_value = value.get<std::uint64_t>();
        rc = number_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(number_value))
                 : sqlite3_bind_double(stmt, index, static_cast<double>(number_value));
        break;
      }
      case Json::value_t::number_float:
        rc = sqlite3_bind_double(stmt, index, value.get<double>());
        break;
      case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        // The value outlives the statement's use: the bindings are cleared before it goes.
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      default: {
        // Arrays and objects are stored as their JSON text.
        const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) fail(db);
  }
}

Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(stmt, column);
      return std::isfinite(value) ? Json(value) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      return common::to_utf8_lossy(std::string_view(text ? text : "", text ? size : 0));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      Json bytes = Json::array();
      bytes.get_ref<Json::array_t&>().reserve(size);
      for (std::size_t i = 0; i < size; ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default:
      return nullptr;
  }
}

bool only_blank(const char* from, const char* to) {
  return std::all_of(from, to, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

// ---- Keeping a connection to its own file -------------------------------------------------------

constexpr std::string_view kOtherFilesRefused =
    "a database of the bridge cannot attach or write other database files (ATTACH, VACUUM)";
constexpr std::string_view kStorePlaceRefused =
    "a database of the bridge cannot change the folders where SQLite keeps its files";

// What the authorizer refused last, so that the statement's failure can say why.
struct Refusal {
  std::string_view text;
};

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

// ---- Connections -------------------------------------------------------------------------------

struct SqlBridge::Connection {
  Connection(sqlite3* handle, std::size_t cache_size) : db(handle), cache(cache_size) {
    // No second database may be attached at all; the authorizer says so first, in plain words.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(db, &authorize, &refusal);
  }
  ~Connection() {
    cache.clear();
    sqlite3_close_v2(db);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs every statement of the text in order, binding the same values to each. Rows go to `rows`
  // when given; answers the rows the statements changed. A statement the authorizer refused fails
  // with the reason.
  std::int64_t run(const std::string& query, const Json& values, Json* rows) {
    refusal.text = {};
    try {
      return run_statements(query, values, rows);
    } catch (const SqlError&) {
      if (!refusal.text.empty()) throw SqlError(std::string(refusal.text));
      throw;
    }
  }

  sqlite3* db;
  StatementCache cache;
  Refusal refusal;

 private:
  std::int64_t run_statements(const std::string& query, const Json& values, Json* rows) {
    if (sqlite3_stmt* cached = cache.find(query)) return step(cached, values, rows, true);
    std::int64_t changed = 0;
    const char* const end = query.data() + query.size();
    const char* tail = query.data();
    while (tail < end) {
      sqlite3_stmt* stmt = nullptr;
      const char* next = nullptr;
      if (sqlite3_prepare_v3(db, tail, static_cast<int>(end - tail), SQLITE_PREPARE_PERSISTENT, &stmt,
                             &next) != SQLITE_OK) {
        fail(db);
      }
      const bool alone = tail == query.data() && only_blank(next, end);
      const bool progressed = next > tail;
      tail = next;
      if (stmt == nullptr) {  // only blanks or comments
        if (!progressed) break;
        continue;
      }
      const bool kept = alone && cache.keep(query, stmt);
      try {
        changed += step(stmt, values, rows, kept);
      } catch (...) {
        if (!kept) sqlite3_finalize(stmt);
        throw;
      }
      if (!kept) sqlite3_finalize(stmt);
      if (!progressed) break;
    }
    return changed;
  }

  std::int64_t step(sqlite3_stmt* stmt, const Json& values, Json* rows, bool reuse) {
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
    bind_values(db, stmt, values);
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
    if (rc != SQLITE_DONE) fail(db);
    // sqlite3_changes keeps the count of the last statement that changed rows; count it only when
    // this one changed something.
    return sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
  }
};

namespace {

// Opens (creating it when missing) the database file with the settings every connection gets.
std::unique_ptr<SqlBridge::Connection> open_connection(const std::string& path,
                                                       const SqlBridge::Options& options) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw SqlError(text);
  }
  auto connection = std::make_unique<SqlBridge::Connection>(db, options.statement_cache);
  sqlite3_busy_timeout(db, static_cast<int>(std::min<std::int64_t>(options.busy_timeout.count(),
                                                                   std::numeric_limits<int>::max())));
  exec(db, "PRAGMA foreign_keys = ON");
  // Write-ahead logging: one sync per commit, and readers never wait for a writer. Switching needs
  // the file to itself, which the busy timeout does not wait for, so another process that has it
  // open is waited for here; a file that stays busy keeps its journal mode.
  const auto deadline = std::chrono::steady_clock::now() + options.busy_timeout;
  for (;;) {
    const int mode = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (mode == SQLITE_OK) break;
    if ((mode & 0xff) != SQLITE_BUSY && (mode & 0xff) != SQLITE_LOCKED) fail(db);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exec(db, "PRAGMA synchronous = FULL");
  return connection;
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

[[noreturn]] void refuse_dirty(std::int64_t version) {
  throw SqlError("migration " + std::to_string(version) +
                 " was left partly applied; repair the database, then remove its row from " +
                 std::string(kMigrationTable));
}

[[noreturn]] void refuse_changed(std::int64_t version) {
  throw SqlError("migration " + std::to_string(version) + " was applied before but its text has changed");
}

// Applies one migration in a transaction of its own, unless another connection applied it first.
void apply_migration(sqlite3* db, const Migration& migration, const std::string& checksum) {
  const auto started = std::chrono::steady_clock::now();
  // Immediate: the write lock is taken now, so that a second process waits here and then sees the
  // row the first one wrote.
  exec(db, "BEGIN IMMEDIATE");
  try {
    {
      Statement applied(db, table_query("SELECT success, checksum FROM ", " WHERE version = ?1"));
      applied.bind(1, migration.version);
      if (applied.step()) {
        const bool success = sqlite3_column_int(applied.get(), 0) != 0;
        const std::string stored = applied.column_blob(1);
        exec(db, "ROLLBACK");
        if (!success) refuse_dirty(migration.version);
        if (stored != checksum) refuse_changed(migration.version);
        return;
      }
    }
    if (sqlite3_exec(db, migration.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw SqlError("migration " + std::to_string(migration.version) + " failed: " + sqlite3_errmsg(db));
    }
    Statement record(db, table_query("INSERT INTO ",
                                     " (version, description, success, checksum, execution_time) "
                                     "VALUES (?1, ?2, TRUE, ?3, -1)"));
    record.bind(1, migration.version);
    record.bind(2, migration.description);
    record.bind_blob(3, checksum);
    record.step();
    exec(db, "COMMIT");
  } catch (...) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  Statement timing(db, table_query("UPDATE ", " SET execution_time = ?1 WHERE version = ?2"));
  timing.bind(1, static_cast<std::int64_t>(elapsed.count()));
  timing.bind(2, migration.version);
  timing.step();
}

void apply_migrations(sqlite3* db, const std::vector<Migration>& migrations) {
  exec(db, migration_table_ddl());
  {
    Statement dirty(db,
                    table_query("SELECT version FROM ", " WHERE success = FALSE ORDER BY version LIMIT 1"));
    if (dirty.step()) refuse_dirty(sqlite3_column_int64(dirty.get(), 0));
  }
  std::vector<std::string> checksums;
  checksums.reserve(migrations.size());
  for (const Migration& migration : migrations) checksums.push_back(migration_checksum(migration.sql));

  // Every applied version is checked before anything is applied, so a refused load changes nothing.
  std::set<std::int64_t> applied;
  {
    Statement rows(db, table_query("SELECT version, checksum FROM ", " ORDER BY version"));
    while (rows.step()) {
      const std::int64_t version = sqlite3_column_int64(rows.get(), 0);
      const auto known = std::find_if(migrations.begin(), migrations.end(),
                                      [&](const Migration& m) { return m.version == version; });
      if (known == migrations.end()) {
        throw SqlError("migration " + std::to_string(version) +
                       " was applied before but is missing from the known migrations");
      }
      if (rows.column_blob(1) != checksums[static_cast<std::size_t>(known - migrations.begin())]) {
        refuse_changed(version);
      }
      applied.insert(version);
    }
  }
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    if (!applied.contains(migrations[i].version)) apply_migration(db, migrations[i], checksums[i]);
  }
}

}  // namespace

std::string migration_checksum(std::string_view sql) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA384);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(sql.data()), static_cast<gssize>(sql.size()));
  guint8 digest[48];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// ---- The bridge --------------------------------------------------------------------------------

SqlBridge::SqlBridge(std::string config_dir) : SqlBridge(std::move(config_dir), Options{}) {}

SqlBridge::SqlBridge(std::string config_dir, Options options)
    : config_dir_(std::move(config_dir)), options_(options) {}

SqlBridge::~SqlBridge() = default;

void SqlBridge::add_migrations(const std::string& database, std::vector<Migration> migrations) {
  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  for (std::size_t i = 1; i < migrations.size(); ++i) {
    if (migrations[i].version == migrations[i - 1].version) {
      throw std::invalid_argument("two migrations of " + database + " have the version " +
                                  std::to_string(migrations[i].version));
    }
  }
  std::lock_guard lock(mutex_);
  migrations_[database] = std::move(migrations);
}

namespace {

// A database name as error texts show it: a NUL in it is written "\0", so that no reader of the
// text stops there and loses the rest.
std::string shown(std::string_view database) {
  std::string out;
  for (const char c : database) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// Names that SQLite itself would read as something other than a file of that name (an in-memory
// database, a "file:" address), or that are not one plain name in the folder.
bool is_plain_file_name(std::string_view name) {
  auto starts_with_ignoring_case = [name](std::string_view prefix) {
    return name.size() >= prefix.size() &&
           g_ascii_strncasecmp(name.data(), prefix.data(), prefix.size()) == 0;
  };
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && name != ":memory:" &&
         !starts_with_ignoring_case("file:");
}

}  // namespace

SqlBridge::Location SqlBridge::locate(const std::string& database) const {
  if (!database.starts_with(kScheme)) {
    return {"", "unsupported database " + shown(database) + ": only sqlite: databases are supported"};
  }
  const std::string name = database.substr(kScheme.size());
  if (!is_plain_file_name(name)) {
    return {"", "the database " + shown(database) + " must name a file in the configuration folder"};
  }
  return {config_dir_ + "/" + name, ""};
}

namespace {

// Runs a job's body and answers its error text when it throws.
template <class Body>
void answering(const Reply& reply, Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    reply.reject(error.what());
  }
}

}  // namespace

void SqlBridge::load(std::string database, Reply reply) {
  post([this, database = std::move(database), reply = std::move(reply)] {
    answering(reply, [&] {
      if (connections_.contains(database)) return reply.resolve(database);
      const Location location = locate(database);
      if (!location.error.empty()) throw SqlError(location.error);
      ensure_private_dir(config_dir_);
      std::unique_ptr<Connection> connection = open_connection(location.path, options_);
      std::vector<Migration> migrations;
      {
        std::lock_guard lock(mutex_);
        if (const auto found = migrations_.find(database); found != migrations_.end()) {
          migrations = found->second;
        }
      }
      if (!migrations.empty()) apply_migrations(connection->db, migrations);
      connections_.emplace(database, std::move(connection));
      reply.resolve(database);
    });
  });
}

void SqlBridge::select(std::string database, std::string query, Json values, Reply reply) {
  post([this, database = std::move(database), query = std::move(query), values = std::move(values),
        reply = std::move(reply)] {
    answering(reply, [&] {
      const auto found = connections_.find(database);
      if (found == connections_.end()) throw SqlError("database " + shown(database) + " is not loaded");
      Json rows = Json::array();
      found->second->run(query, values, &rows);
      reply.resolve(std::move(rows));
    });
  });
}

void SqlBridge::execute(std::string database, std::string query, Json values, Reply reply) {
  post([this, database = std::move(database), query = std::move(query), values = std::move(values),
        reply = std::move(reply)] {
    answering(reply, [&] {
      const auto found = connections_.find(database);
      if (found == connections_.end()) throw SqlError("database " + shown(database) + " is not loaded");
      const std::int64_t changed = found->second->run(query, values, nullptr);
      reply.resolve(Json::array({changed, sqlite3_last_insert_rowid(found->second->db)}));
    });
  });
}

void SqlBridge::execute_batch(std::string database, std::vector<SqlStatement> statements, Reply reply) {
  post([this, database = std::move(database), statements = std::move(statements), reply = std::move(reply)] {
    answering(reply, [&] {
      const auto found = connections_.find(database);
      if (found == connections_.end()) throw SqlError("database " + database + " is not loaded");
      Connection& connection = *found->second;
      Json results = Json::array();
      if (statements.empty()) return reply.resolve(std::move(results));
      // Immediate: the write lock is taken before the first statement, so another process cannot
      // make the batch fail half-way for want of it. A transaction the page opened itself makes
      // this fail, and that transaction is left as it is.
      exec(connection.db, "BEGIN IMMEDIATE");
      try {
        for (const SqlStatement& statement : statements) {
          const std::int64_t changed = connection.run(statement.query, statement.values, nullptr);
          results.push_back(Json::array({changed, sqlite3_last_insert_rowid(connection.db)}));
        }
        exec(connection.db, "COMMIT");
      } catch (...) {
        // Some failures end the transaction themselves; any other (a failing statement, a deferred
        // constraint refusing the commit) leaves it open until it is rolled back here.
        if (!sqlite3_get_autocommit(connection.db)) {
          sqlite3_exec(connection.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
      }
      reply.resolve(std::move(results));
    });
  });
}

void SqlBridge::close(std::optional<std::string> database, Reply reply) {
  post([this, database = std::move(database), reply = std::move(reply)] {
    answering(reply, [&] {
      if (!database) {
        connections_.clear();
      } else if (connections_.erase(*database) == 0) {
        throw SqlError("database " + shown(*database) + " is not loaded");
      }
      reply.resolve(true);
    });
  });
}

// ---- Commands ----------------------------------------------------------------------------------

namespace {

// The statement's values: a JSON array; a missing key or null is none. Taken out of the call's body
// rather than copied (a value may be a whole file).
Json take_values(Json* body, std::string_view command) {
  if (body == nullptr || !body->is_object()) return Json::array();
  const auto found = body->find("values");
  if (found == body->end() || found->is_null()) return Json::array();
  if (!found->is_array()) {
    throw common::CommandFailure(common::argument_error_text(
        command, "values", "invalid type: " + common::describe_found(*found) + ", expected a sequence"));
  }
  return std::move(*found);
}

// A statement's values as take_values reads them: an array, or null for none.
Json statement_values(Json& values) {
  if (values.is_null()) return Json::array();
  if (!values.is_array()) throw common::ReadError(common::invalid_type_text(values, "a sequence"));
  return std::move(values);
}

// One statement of a batch, a record read as the records reader reads one: an object with the keys
// "query" (required) and "values" (may be left out), or an array in that order. Its values are taken
// out of the call's body rather than copied.
SqlStatement take_statement(Json& element) {
  constexpr std::string_view kRecord = "SqlStatement";
  constexpr std::size_t kFields = 2;
  SqlStatement statement;
  if (element.is_object()) {
    // Keys are read in byte order, so a wrong "query" is reported before a wrong "values".
    const auto query = element.find("query");
    if (query != element.end()) statement.query = common::read_value<std::string>(*query);
    const auto values = element.find("values");
    if (values != element.end()) statement.values = statement_values(*values);
    if (query == element.end()) throw common::ReadError(common::missing_field_text("query"));
    return statement;
  }
  if (element.is_array()) {
    if (element.empty()) throw common::ReadError(common::short_record_text(0, kRecord, kFields));
    statement.query = common::read_value<std::string>(element[0]);
    if (element.size() > 1) statement.values = statement_values(element[1]);
    if (element.size() > kFields) {
      throw common::ReadError("invalid length " + std::to_string(element.size()) +
                              ", expected fewer elements in array");
    }
    return statement;
  }
  throw common::ReadError(common::invalid_type_text(element, "struct " + std::string(kRecord)));
}

// The batch's statements: a JSON array of statement records, with the host's argument-error texts.
std::vector<SqlStatement> take_statements(Json* body, std::string_view command) {
  constexpr std::string_view kKey = "statements";
  try {
    if (body == nullptr) common::records_detail::throw_bytes_payload(command, kKey);
    const auto found = body->is_object() ? body->find(std::string(kKey)) : body->end();
    if (found == body->end()) common::records_detail::throw_missing_key(command, kKey);
    if (!found->is_array()) throw common::ReadError(common::invalid_type_text(*found, "a sequence"));
    std::vector<SqlStatement> statements;
    statements.reserve(found->size());
    for (Json& element : *found) statements.push_back(take_statement(element));
    return statements;
  } catch (const common::ReadError& error) {
    throw common::CommandFailure(common::argument_error_text(command, kKey, error.reason()));
  }
}

template <class Handler>
CommandHandler command(std::string_view name, Handler handler) {
  return [name, handler = std::move(handler)](Invocation call) {
    Json* body = std::get_if<Json>(&call.args);
    try {
      handler(body, name, call.reply);
    } catch (const common::CommandFailure& failure) {
      call.reply.reject(std::string(failure.text()));
    } catch (const std::exception& error) {
      call.reply.reject(error.what());
    }
  };
}

}  // namespace

void register_sql_commands(Router& router, std::shared_ptr<SqlBridge> bridge) {
  router.add_command("plugin:sql|load",
                     command("load", [bridge](Json* body, std::string_view name, const Reply& reply) {
                       bridge->load(common::read_arg<std::string>(body, name, "db"), reply);
                     }));
  router.add_command("plugin:sql|select",
                     command("select", [bridge](Json* body, std::string_view name, const Reply& reply) {
                       auto db = common::read_arg<std::string>(body, name, "db");
                       auto query = common::read_arg<std::string>(body, name, "query");
                       bridge->select(std::move(db), std::move(query), take_values(body, name), reply);
                     }));
  router.add_command("plugin:sql|execute",
                     command("execute", [bridge](Json* body, std::string_view name, const Reply& reply) {
                       auto db = common::read_arg<std::string>(body, name, "db");
                       auto query = common::read_arg<std::string>(body, name, "query");
                       bridge->execute(std::move(db), std::move(query), take_values(body, name), reply);
                     }));
  router.add_command(
      "plugin:sql|execute_batch",
      command("execute_batch", [bridge](Json* body, std::string_view name, const Reply& reply) {
        auto db = common::read_arg<std::string>(body, name, "db");
        bridge->execute_batch(std::move(db), take_statements(body, name), reply);
      }));
  router.add_command("plugin:sql|close",
                     command("close", [bridge](Json* body, std::string_view name, const Reply& reply) {
                       bridge->close(common::read_arg<std::optional<std::string>>(body, name, "db"), reply);
                     }));
}

void add_sql_bridge(Application& app, std::string database, std::vector<Migration> migrations) {
  auto bridge = std::make_shared<SqlBridge>(user_config_dir(app.context().config.identifier));
  bridge->add_migrations(database, std::move(migrations));
  register_sql_commands(app.router(), std::move(bridge));
}

}  // namespace tavelorn::host
