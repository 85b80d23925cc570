// The SQL bridge: its databases by name in the configuration folder, the work it queues on its
// worker thread, and the plugin:sql commands that read the page's arguments.

#include "host/bridges/sql.hpp"

#include <glib.h>
#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <list>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "common/records.hpp"
#include "common/text.hpp"
#include "host/app_dirs.hpp"
#include "host/application.hpp"
#include "host/bridges/sql_connections.hpp"
#include "host/bridges/sql_damage.hpp"
#include "host/bridges/sql_statements.hpp"

namespace tavelorn::host {
namespace {

constexpr std::string_view kScheme = "sqlite:";

}  // namespace

using sqlite::apply_migrations;
using sqlite::exec;
using sqlite::open_connection;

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

void SqlBridge::renew_when_damaged(const std::string& database) {
  std::lock_guard lock(mutex_);
  renewed_.insert(database);
}

std::vector<KeptAside> SqlBridge::kept_aside(const std::string& database) const {
  std::lock_guard lock(mutex_);
  const auto found = kept_aside_.find(database);
  return found == kept_aside_.end() ? std::vector<KeptAside>() : found->second;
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

common::Result<std::string> SqlBridge::locate(const std::string& database) const {
  if (!database.starts_with(kScheme)) {
    return common::fail("unsupported database " + shown(database) + ": only sqlite: databases are supported");
  }
  const std::string name = database.substr(kScheme.size());
  if (!is_plain_file_name(name)) {
    return common::fail("the database " + shown(database) + " must name a file in the configuration folder");
  }
  return config_dir_ + "/" + name;
}

namespace {

// Answers the result of a job's body; a body that throws (it runs out of memory) fails with the
// exception's text rather than ending the worker.
template <class Body>
void answering(const Reply& reply, Body&& body) {
  try {
    reply.answer(body());
  } catch (const std::exception& error) {
    reply.reject(error.what());
  }
}

common::Failure not_loaded(std::string_view database) {
  return common::fail("database " + std::string(database) + " is not loaded");
}

// The configuration folder, when something else stands at its place: kept aside, so that the folder
// can be made.
common::Result<std::optional<KeptAside>> renew_folder(const std::string& folder) {
  const auto reason = sqlite::not_a_folder(folder);
  if (!reason) return std::optional<KeptAside>();
  const auto kept = sqlite::keep_aside(folder, {}, std::chrono::system_clock::now());
  if (!kept) return common::fail(*reason + "; " + kept.failure().text);
  return std::optional<KeptAside>(KeptAside{"folder", folder, kept.value(), *reason});
}

// Opens the database file; when SQLite cannot use it, keeps it aside and opens a new one in its place,
// and `kept` says so. The file is looked at before the connection that may write to it is opened, so
// that what is kept aside is what was there.
common::Result<std::unique_ptr<SqlBridge::Connection>> open_renewing(const std::string& path,
                                                                     const SqlBridge::Options& options,
                                                                     std::optional<KeptAside>& kept) {
  std::optional<std::string> damage = sqlite::not_a_database_file(path);
  if (!damage) damage = sqlite::damage_of_file(path, options.full_check_limit);
  if (damage) {
    const auto moved = sqlite::keep_aside(path, sqlite::kCompanionEndings, std::chrono::system_clock::now());
    if (!moved) return common::fail(*damage + "; " + moved.failure().text);
    kept = KeptAside{"database", path, moved.value(), *damage};
  }
  return open_connection(path, options);
}

}  // namespace

void SqlBridge::load(std::string database, Reply reply) {
  post([this, database = std::move(database), reply = std::move(reply)] {
    answering(reply, [&]() -> common::Result<Json> {
      if (connections_.contains(database)) return Json(database);
      const auto path = locate(database);
      if (!path) return path.failure();
      std::vector<Migration> migrations;
      bool renewing = false;
      {
        std::lock_guard lock(mutex_);
        if (const auto found = migrations_.find(database); found != migrations_.end()) {
          migrations = found->second;
        }
        renewing = renewed_.contains(database);
      }
      // What was kept aside is told whether or not the load goes on to succeed.
      const auto tell = [this, &database](KeptAside kept) {
        std::lock_guard lock(mutex_);
        kept_aside_[database].push_back(std::move(kept));
      };
      if (renewing) {
        auto folder = renew_folder(config_dir_);
        if (!folder) return folder.failure();
        if (folder.value()) tell(*std::move(folder).value());
      }
      if (auto made = ensure_private_dir(config_dir_); !made) return made.failure();
      std::optional<KeptAside> file;
      auto opened =
          renewing ? open_renewing(path.value(), options_, file) : open_connection(path.value(), options_);
      if (file) tell(*std::move(file));
      if (!opened) return opened.failure();
      std::unique_ptr<Connection> connection = std::move(opened).value();
      if (!migrations.empty()) {
        if (auto migrated = apply_migrations(connection->db, migrations); !migrated) {
          return migrated.failure();
        }
      }
      connections_.emplace(database, std::move(connection));
      return Json(database);
    });
  });
}

void SqlBridge::select(std::string database, std::string query, Json values, Reply reply) {
  post([this, database = std::move(database), query = std::move(query), values = std::move(values),
        reply = std::move(reply)] {
    answering(reply, [&]() -> common::Result<Json> {
      const auto found = connections_.find(database);
      if (found == connections_.end()) return not_loaded(shown(database));
      Json rows = Json::array();
      if (auto ran = found->second->run(query, values, &rows); !ran) return ran.failure();
      return rows;
    });
  });
}

void SqlBridge::execute(std::string database, std::string query, Json values, Reply reply) {
  post([this, database = std::move(database), query = std::move(query), values = std::move(values),
        reply = std::move(reply)] {
    answering(reply, [&]() -> common::Result<Json> {
      const auto found = connections_.find(database);
      if (found == connections_.end()) return not_loaded(shown(database));
      const auto changed = found->second->run(query, values, nullptr);
      if (!changed) return changed.failure();
      return Json::array({changed.value(), sqlite3_last_insert_rowid(found->second->db)});
    });
  });
}

void SqlBridge::execute_batch(std::string database, std::vector<SqlStatement> statements, Reply reply) {
  post([this, database = std::move(database), statements = std::move(statements), reply = std::move(reply)] {
    answering(reply, [&]() -> common::Result<Json> {
      const auto found = connections_.find(database);
      if (found == connections_.end()) return not_loaded(database);
      Connection& connection = *found->second;
      Json results = Json::array();
      if (statements.empty()) return results;
      // Immediate: the write lock is taken before the first statement, so another process cannot
      // make the batch fail half-way for want of it. A transaction the page opened itself makes
      // this fail, and that transaction is left as it is.
      if (auto begun = exec(connection.db, "BEGIN IMMEDIATE"); !begun) return begun.failure();
      const sqlite::RollbackGuard rollback(connection.db);
      for (const SqlStatement& statement : statements) {
        const auto changed = connection.run(statement.query, statement.values, nullptr);
        if (!changed) return changed.failure();
        results.push_back(Json::array({changed.value(), sqlite3_last_insert_rowid(connection.db)}));
      }
      if (auto committed = exec(connection.db, "COMMIT"); !committed) return committed.failure();
      return results;
    });
  });
}

void SqlBridge::close(std::optional<std::string> database, Reply reply) {
  post([this, database = std::move(database), reply = std::move(reply)] {
    answering(reply, [&]() -> common::Result<Json> {
      if (!database) {
        connections_.clear();
      } else if (connections_.erase(*database) == 0) {
        return not_loaded(shown(*database));
      }
      return Json(true);
    });
  });
}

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
      call.reply.reject(failure.failure());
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

std::shared_ptr<SqlBridge> add_sql_bridge(Application& app, std::string database,
                                          std::vector<Migration> migrations) {
  auto bridge = std::make_shared<SqlBridge>(user_config_dir(app.context().config.identifier));
  bridge->add_migrations(database, std::move(migrations));
  bridge->renew_when_damaged(database);
  register_sql_commands(app.router(), bridge);
  return bridge;
}

}  // namespace tavelorn::host
