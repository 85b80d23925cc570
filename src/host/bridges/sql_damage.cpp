// Damaged database files and configuration folders that are no folder: recognised cheaply at a load,
// and kept aside under a dated name, never deleted or overwritten.

#include "host/bridges/sql_damage.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/os_error.hpp"

namespace tavelorn::host::sqlite {
namespace {

// SQLite's own text for a result that means the file is not a database or is damaged; nothing for
// any other result.
std::optional<std::string> damage_text(int code) {
  const int primary = code & 0xff;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return std::string(sqlite3_errstr(primary));
  return std::nullopt;
}

// How a failed check ends: damage when SQLite's result says so, else the database's text.
common::Result<std::optional<std::string>> failed_check(sqlite3* db) {
  if (auto damage = damage_text(sqlite3_extended_errcode(db))) return damage;
  return common::fail(sqlite3_errmsg(db));
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Renames without replacing an entry at the destination; 0 or the errno (EEXIST when it is there).
int rename_new(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the flag: the destination is looked at first.
  if (exists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

constexpr int kNameTries = 100;

}  // namespace

namespace {

// Why the database open on `db` cannot be used, or nothing when it is whole: with `every_page`, the
// structure of every page is checked (PRAGMA quick_check), else only the header and the schema are read.
// Any other failure (a file locked by another program, a read error) is no damage.
common::Result<std::optional<std::string>> damage_of(sqlite3* db, bool every_page) {
  sqlite3_stmt* stmt = nullptr;
  const char* check = every_page ? "PRAGMA quick_check" : "SELECT count(*) FROM sqlite_master";
  if (sqlite3_prepare_v2(db, check, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return failed_check(db);
  }
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const bool whole = !every_page || (first != nullptr && std::string_view(first) == "ok");
    sqlite3_finalize(stmt);
    if (whole) return std::optional<std::string>();
    return std::optional<std::string>(sqlite3_errstr(SQLITE_CORRUPT));
  }
  sqlite3_finalize(stmt);
  return failed_check(db);
}

}  // namespace

std::optional<std::string> damage_of_file(const std::string& path, std::uint64_t full_check_limit) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return std::nullopt;
  }
  const auto damage = damage_of(db, static_cast<std::uint64_t>(info.st_size) <= full_check_limit);
  sqlite3_close_v2(db);
  if (!damage) return std::nullopt;
  return damage.value();
}

std::optional<std::string> not_a_database_file(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  return std::string(S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a file");
}

std::optional<std::string> not_a_folder(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  return std::string(S_ISREG(info.st_mode) ? "it is a file, not a folder" : "it is not a folder");
}

std::string dated_name(const std::string& path, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &parts);
  return path + ".damaged-" + stamp;
}

common::Result<std::string> keep_aside(const std::string& path, std::span<const std::string_view> companions,
                                       std::chrono::system_clock::time_point now) {
  const auto failure = [&path](int error) {
    return common::fail("cannot keep " + path + " aside: " + common::os_error_text(error));
  };
  const std::string dated = dated_name(path, now);
  for (int attempt = 1; attempt <= kNameTries; ++attempt) {
    const std::string name = attempt == 1 ? dated : dated + "-" + std::to_string(attempt);
    bool taken = exists(name);
    for (const std::string_view ending : companions) taken = taken || exists(name + std::string(ending));
    if (taken) continue;

    std::vector<std::pair<std::string, std::string>> moved;
    const auto put_back = [&moved] {
      for (const auto& [from, to] : moved) (void)rename_new(to, from);
    };
    int error = 0;
    for (const std::string_view ending : companions) {
      const std::string from = path + std::string(ending);
      if (!exists(from)) continue;
      std::string to = name + std::string(ending);
      if ((error = rename_new(from, to)) != 0) break;
      moved.emplace_back(from, std::move(to));
    }
    if (error == 0) error = rename_new(path, name);
    if (error == 0) return name;
    put_back();
    // Taken meanwhile: the next name.
    if (error != EEXIST) return failure(error);
  }
  return failure(EEXIST);
}

}  // namespace tavelorn::host::sqlite
