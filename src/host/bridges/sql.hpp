#pragma once

// The SQL bridge: the page's access to SQLite databases in the application's configuration folder.
//
//   plugin:sql|load    {db}                 -> the handle (the database's name, e.g. "sqlite:tavelorn.db")
//   plugin:sql|select  {db, query, values}  -> [{column: value, ...}, ...]
//   plugin:sql|execute {db, query, values}  -> [rowsAffected, lastInsertId]
//   plugin:sql|execute_batch {db, statements: [{query, values}, ...]}
//                                           -> [[rowsAffected, lastInsertId], ...]
//   plugin:sql|close   {db?}                -> true (without db: every open database)
//
// Values bind to the query's $1, $2, ... by number, whatever order the parameters appear in. The
// statements of the bridge run one at a time on a worker thread of its own, never on the thread that
// delivers the calls. Every failure answers the database's own text. A batch runs its statements in
// order in one transaction: either all of them take effect or, when one fails, none.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/ipc.hpp"

#include "common/result.hpp"
#include "common/serial_worker.hpp"

namespace tavelorn::host {
class Application;

// One schema migration of a database the SQL bridge opens.
struct Migration {
  enum class Kind { up };
  std::int64_t version;
  std::string description;
  std::string sql;
  Kind kind = Kind::up;
};

// The table in which the bridge records the migrations applied to a database.
inline constexpr std::string_view kMigrationTable = "_schema_migrations";

// The SHA-384 digest of a migration's text, as the bookkeeping table stores it (48 bytes).
std::string migration_checksum(std::string_view sql);

// What a load did with a database file SQLite could not use, or with a configuration folder that was
// no folder, to go on with a new one: the entry was renamed, beside where it was, never deleted.
struct KeptAside {
  std::string kind;     // "database" or "folder"
  std::string path;     // where it was
  std::string kept_as;  // where it is now
  std::string reason;   // why it could not be used, e.g. "file is not a database"
};

// One statement of a batch: its text and the values bound to it (an array).
struct SqlStatement {
  std::string query;
  Json values = Json::array();
};

class SqlBridge {
 public:
  struct Options {
    // How long a statement waits for another connection (another process) to release the file.
    std::chrono::milliseconds busy_timeout{5000};
    // Prepared statements kept per connection, by their text.
    std::size_t statement_cache = 64;
    // A database renewed when damaged has every page's structure checked at its load up to this size;
    // a larger one only as far as opening it and its migrations read it (the check costs a few
    // milliseconds a megabyte, paid at every start).
    std::uint64_t full_check_limit = 8 << 20;
  };

  // Databases live in `config_dir`, which is created (readable by its owner only) at the first load.
  explicit SqlBridge(std::string config_dir);
  SqlBridge(std::string config_dir, Options options);
  // Finishes the work already queued, then closes every connection.
  ~SqlBridge();
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  // The migrations applied when `database` is loaded. Call before the first load. Throws
  // std::invalid_argument when two migrations share a version.
  void add_migrations(const std::string& database, std::vector<Migration> migrations);

  // Has a load of `database` that finds its file damaged (SQLite cannot read it as a database, it fails
  // the quick check, or it is no file), or the configuration folder no folder, keep that entry aside
  // under a dated name and go on with a new one rather than fail. Call before the first load.
  void renew_when_damaged(const std::string& database);

  // What loads of `database` kept aside, the latest last; empty when they kept nothing aside.
  std::vector<KeptAside> kept_aside(const std::string& database) const;

  // Each call queues its work and answers `reply` from the worker thread.
  void load(std::string database, Reply reply);
  void select(std::string database, std::string query, Json values, Reply reply);
  void execute(std::string database, std::string query, Json values, Reply reply);
  void execute_batch(std::string database, std::vector<SqlStatement> statements, Reply reply);
  void close(std::optional<std::string> database, Reply reply);

  // The file a database name stands for, or the refusal's text.
  common::Result<std::string> locate(const std::string& database) const;

  struct Connection;

 private:
  void post(std::function<void()> job) { worker_.post(std::move(job)); }

  std::string config_dir_;
  Options options_;
  std::map<std::string, std::vector<Migration>> migrations_;
  std::set<std::string> renewed_;
  std::map<std::string, std::vector<KeptAside>> kept_aside_;

  // Touched only by the worker thread (and by the destructor once the worker has ended).
  std::map<std::string, std::unique_ptr<Connection>> connections_;

  mutable std::mutex mutex_;  // guards migrations_, renewed_ and kept_aside_
  // Last, so that it is destroyed first: queued statements finish while the connections still exist.
  common::SerialWorker worker_{"tavelorn-sql"};
};

// Registers the bridge's five commands on the router; the handlers keep the bridge alive.
void register_sql_commands(Router& router, std::shared_ptr<SqlBridge> bridge);

// The SQL bridge of the application, its databases in the application's configuration folder; the
// migrations of `database` (e.g. "sqlite:tavelorn.db") are applied when the page first loads it, and a
// damaged file of it is kept aside for a new one. Answers the bridge, for what it kept aside.
std::shared_ptr<SqlBridge> add_sql_bridge(Application& app, std::string database,
                                          std::vector<Migration> migrations);

}  // namespace tavelorn::host
