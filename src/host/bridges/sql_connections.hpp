#pragma once

// The SQL bridge's connections and migrations: a connection kept to its own database file, opened
// with the settings every connection gets, and the schema migrations applied when it is loaded.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "host/bridges/sql.hpp"
#include "host/bridges/sql_statements.hpp"

namespace tavelorn::host {
namespace sqlite {

// What the authorizer refused last, so that the statement's failure can say why.
struct Refusal {
  std::string_view text;
};

}  // namespace sqlite

struct SqlBridge::Connection {
  Connection(sqlite3* handle, std::size_t cache_size);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs every statement of the text in order, binding the same values to each. Rows go to `rows`
  // when given; answers the rows the statements changed. A statement the authorizer refused fails
  // with the reason.
  common::Result<std::int64_t> run(const std::string& query, const Json& values, Json* rows);

  sqlite3* db;
  sqlite::StatementCache cache;
  sqlite::Refusal refusal;

 private:
  common::Result<std::int64_t> run_statements(const std::string& query, const Json& values, Json* rows);
  common::Result<std::int64_t> step(sqlite3_stmt* stmt, const Json& values, Json* rows, bool reuse);
};

namespace sqlite {

// Opens (creating it when missing) the database file with the settings every connection gets.
common::Result<std::unique_ptr<SqlBridge::Connection>> open_connection(const std::string& path,
                                                                       const SqlBridge::Options& options);

// Applies the migrations the database has not had yet, in version order, after checking every one
// it has had against the known ones.
common::Status apply_migrations(sqlite3* db, const std::vector<Migration>& migrations);

}  // namespace sqlite
}  // namespace tavelorn::host
