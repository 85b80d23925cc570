#pragma once

// SQLite statements as the SQL bridge runs them: the database's text for a failure, statements
// prepared for one use or kept by their text, and the page's values bound to $1, $2, ...
// and read back out of rows.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/result.hpp"
#include "host/ipc.hpp"

namespace tavelorn::host::sqlite {

// The database's text for its last failure, which goes to the page unchanged.
inline common::Failure failure_of(sqlite3* db) {
  return common::fail(sqlite3_errmsg(db));
}

inline common::Status exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failure_of(db);
  return {};
}

// Rolls back the transaction still open when it goes, whatever ended the work: some failures end
// the transaction themselves; any other (a failing statement, a deferred constraint refusing the
// commit) leaves it open until it is rolled back here. After a commit it does nothing.
class RollbackGuard {
 public:
  explicit RollbackGuard(sqlite3* db) : db_(db) {}
  ~RollbackGuard() {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  RollbackGuard(const RollbackGuard&) = delete;
  RollbackGuard& operator=(const RollbackGuard&) = delete;

 private:
  sqlite3* db_;
};

// A statement prepared for one use and finalized after it. It keeps its first failure (preparing,
// binding or stepping): every later step answers that failure and does nothing.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      status_ = failure_of(db);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // True with a row, false when done, or the statement's failure.
  common::Result<bool> step() {
    if (!status_) return status_.failure();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    status_ = failure_of(db_);
    return status_.failure();
  }
  void bind(int index, std::int64_t value) {
    if (status_) check(sqlite3_bind_int64(stmt_, index, value));
  }
  void bind(int index, std::string_view text) {
    if (status_)
      check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void bind_blob(int index, std::string_view bytes) {
    if (status_) check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  }
  std::string column_blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) status_ = failure_of(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  common::Status status_;
};

// Prepared statements kept by their text, the most recently used first.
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

// Binds the page's values (an array) to the statement's $1, $2, ... by number.
common::Status bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values);

// A column of the current row as the page receives it.
Json column_value(sqlite3_stmt* stmt, int column);

// Whether the text between the two holds only spaces, tabs and line ends.
bool only_blank(const char* from, const char* to);

}  // namespace tavelorn::host::sqlite
