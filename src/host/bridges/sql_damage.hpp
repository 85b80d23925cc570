#pragma once

// A database file SQLite cannot use, and a configuration folder that is not a folder: how they are
// recognised, and how they are kept aside under a dated name so that a new one can take their place.
// Nothing is ever deleted or overwritten.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tavelorn::host::sqlite {

// The files SQLite keeps beside a database, named by the database's path and these endings.
inline constexpr std::string_view kCompanionEndings[] = {"-wal", "-shm", "-journal"};

// Why the database file at `path` cannot be used: SQLite's text for a file that is not a database or
// is damaged ("file is not a database", "database disk image is malformed"), looked at on a read-only
// connection of its own, which changes nothing in it or in its write-ahead log. Every page's structure
// is checked in a file of at most `full_check_limit` bytes, only the header and the schema in a larger
// one. Nothing when the file is missing, whole, or cannot be told (a file locked by another program).
std::optional<std::string> damage_of_file(const std::string& path, std::uint64_t full_check_limit);

// Why an entry at `path` cannot be the database file: it is there but is no regular file (a link is
// followed). Nothing when it is a file, or is missing.
std::optional<std::string> not_a_database_file(const std::string& path);

// Why the entry at `path` cannot be the configuration folder: it is there but is no folder (a link is
// followed). Nothing when it is a folder, is missing, or cannot be looked at.
std::optional<std::string> not_a_folder(const std::string& path);

// The name a damaged entry is kept under, beside it: "{path}.damaged-YYYY-MM-DDTHH-MM-SS" (UTC).
std::string dated_name(const std::string& path, std::chrono::system_clock::time_point now);

// Renames the entry at `path` to its dated name (with "-2", "-3", ... when that is taken, by it or by
// one of its companions), and each of its companions (`path` + ending) that is there to the same name +
// ending, the companions first, so that a log is never left beside the new file. Answers the new path
// of the entry; else the system's reason, with whatever was renamed put back.
common::Result<std::string> keep_aside(const std::string& path, std::span<const std::string_view> companions,
                                       std::chrono::system_clock::time_point now);

}  // namespace tavelorn::host::sqlite
