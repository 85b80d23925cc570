#pragma once

// Whole regular files read up to a size limit, without blocking on a special file.

#include <sys/stat.h>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavelorn::workspace {

// What read_regular_file found.
struct FileRead {
  enum class Outcome { ok, too_large, failed } outcome = Outcome::failed;
  std::string bytes;  // ok: the whole content
  std::string error;  // failed: the description
};

// Reads a whole regular file of at most `limit` bytes. A folder fails with "Is a directory"; a
// FIFO, socket or device fails with "not a regular file" before it is read, so nothing blocks. A
// file that is larger, or grows past the limit while read, gives too_large.
FileRead read_regular_file(std::string_view path, std::uint64_t limit);

// The same for a regular file already open for reading, with its attributes.
FileRead read_open_file(int fd, const struct stat& attributes, std::uint64_t limit);

}  // namespace tavelorn::workspace
