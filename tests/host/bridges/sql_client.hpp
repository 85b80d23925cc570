/*
 * Turns the bridge's callback replies into futures: a call goes to the router with a reply that
 * fulfils a promise, and the blocking helpers wait on the matching future for up to 30 seconds.
 * The answer also records the thread the reply ran on, so tests can check where the work happened.
 * A database has to be loaded under its name before statements can use that name. The temporary
 * folder should be declared before the client that uses it, so that it is removed after the client
 * has gone.
 */
#pragma once

// Drives the SQL bridge's commands through a router, as the page does, and waits for the answers.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/bridges/sql.hpp"
#include "host/ipc.hpp"

namespace tavelorn::testing {

using host::Json;

// An answer holds either a value or an error, following the alternative the bridge replied with.
struct SqlAnswer {
  std::optional<Json> value;
  std::optional<std::string> error;
  std::thread::id thread;  // where the answer came from

  // Reads the value whenever there is no error, so one of the two must be set before an answer is
  // printed.
  friend std::ostream& operator<<(std::ostream& out, const SqlAnswer& answer) {
    return out << (answer.error ? "error: " + *answer.error : "value: " + answer.value->dump());
  }
};

// A private folder removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a string it can write to; the
    // result is the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelorn-sql-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One bridge on a folder with its commands on a router of its own.
class SqlClient {
 public:
  explicit SqlClient(const std::filesystem::path& folder, std::vector<host::Migration> migrations = {},
                     host::SqlBridge::Options options = {}, std::string database = "sqlite:tavelorn.db")
      : bridge_(std::make_shared<host::SqlBridge>(folder.string(), options)) {
    // Migrations belong to a database name and are handed over before the load that applies them.
    if (!migrations.empty()) bridge_->add_migrations(database, std::move(migrations));
    host::register_sql_commands(router_, bridge_);
  }
  std::future<SqlAnswer> send(const std::string& name, Json args) {
    // The promise is shared with the reply, so it outlives this function, which returns before the
    // answer may have come.
    auto promise = std::make_shared<std::promise<SqlAnswer>>();
    auto answer = promise->get_future();
    host::Reply reply([promise](host::Answer sent) {
      SqlAnswer out;
      // Read inside the reply, so it names the answering thread and not the caller's.
      out.thread = std::this_thread::get_id();
      if (auto* value = std::get_if<Json>(&sent)) out.value = std::move(*value);
      if (auto* error = std::get_if<common::Failure>(&sent)) out.error = std::move(error->text);
      promise->set_value(std::move(out));
    });
    router_.invoke(host::Invocation{name, std::move(args), "main", "", reply});
    return answer;
  }

  SqlAnswer call(const std::string& name, Json args) {
    auto answer = send(name, std::move(args));
    // A reply that never comes turns into an error after 30 seconds, so a test fails with a text
    // instead of hanging.
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return SqlAnswer{std::nullopt, "no answer in time", {}};
    }
    return answer.get();
  }

  SqlAnswer load(const std::string& db = "sqlite:tavelorn.db") {
    return call("plugin:sql|load", {{"db", db}});
  }
  SqlAnswer select(const std::string& query, Json values = Json::array(),
                   const std::string& db = "sqlite:tavelorn.db") {
    return call("plugin:sql|select", {{"db", db}, {"query", query}, {"values", std::move(values)}});
  }
  SqlAnswer execute(const std::string& query, Json values = Json::array(),
                    const std::string& db = "sqlite:tavelorn.db") {
    return call("plugin:sql|execute", {{"db", db}, {"query", query}, {"values", std::move(values)}});
  }
  SqlAnswer execute_batch(Json statements, const std::string& db = "sqlite:tavelorn.db") {
    return call("plugin:sql|execute_batch", {{"db", db}, {"statements", std::move(statements)}});
  }

  host::Router& router() { return router_; }
  host::SqlBridge& bridge() { return *bridge_; }

 private:
  std::shared_ptr<host::SqlBridge> bridge_;
  host::Router router_;
};

}  // namespace tavelorn::testing
