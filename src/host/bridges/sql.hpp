#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The SQL bridge: load, select, execute and close over SQLite; the migrations of `database` (e.g.
// "sqlite:tavelorn.db") are applied when the page first loads it.
void add_sql_bridge(Application& app, std::string database, std::vector<Migration> migrations);

}  // namespace tavelorn::host
