// Whole regular files read up to a size limit, without blocking on a special file.

#include "workspace/file_reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "common/os_error.hpp"
#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {

// Looks at the path twice: lstat before the open, so that a FIFO or device is never opened, and
// fstat after it, because another program may swap the entry in between. The second look also
// supplies the size that read_open_file starts from.
FileRead read_regular_file(std::string_view path, std::uint64_t limit) {
  FileRead result;
  auto failed = [&](std::string description) {
    result.outcome = FileRead::Outcome::failed;
    result.error = std::move(description);
    return std::move(result);
  };
  if (has_nul(path)) return failed(common::os_error_text(EINVAL));
  struct stat attributes;
  if (!lstat_path(path, attributes)) return failed(common::os_error_text(errno));
  // Special files are refused before they are opened: opening a FIFO could wait for a writer.
  if (S_ISDIR(attributes.st_mode)) return failed(common::os_error_text(EISDIR));
  // A link passes this test only to be refused by the open below, where O_NOFOLLOW makes it fail
  // with ELOOP.
  if (!S_ISREG(attributes.st_mode) && !S_ISLNK(attributes.st_mode))
    return failed(std::string(kNotARegularFile));

  UniqueFd file(::open(std::string(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return failed(common::os_error_text(errno));
  if (::fstat(file.get(), &attributes) != 0) return failed(common::os_error_text(errno));
  if (!S_ISREG(attributes.st_mode)) return failed(std::string(kNotARegularFile));
  return read_open_file(file.get(), attributes, limit);
}

FileRead read_open_file(int fd, const struct stat& attributes, std::uint64_t limit) {
  FileRead result;
  auto failed = [&](std::string description) {
    result.outcome = FileRead::Outcome::failed;
    result.error = std::move(description);
    return std::move(result);
  };
  if (static_cast<std::uint64_t>(attributes.st_size) > limit) {
    result.outcome = FileRead::Outcome::too_large;
    return result;
  }

  std::string bytes;
  // The extra byte lets the read that finds the end run without growing the buffer: a 10-byte file
  // gets 11 bytes, the first read can fill 10 and the next returns 0.
  bytes.resize(static_cast<std::size_t>(attributes.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      if (have > limit) break;
      // The size from fstat is only a first guess, as the file may grow. Capacity doubles, from at
      // least 4096, but stops at limit + 1: with a limit of 5000 it goes 4096, then 5001, and that
      // one byte over proves the file too large.
      bytes.resize(std::min<std::uint64_t>(limit + 1, std::max<std::size_t>(have * 2, 4096)));
    }
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(common::os_error_text(errno));
    }
    have += static_cast<std::size_t>(got);
  }
  if (have > limit) {
    result.outcome = FileRead::Outcome::too_large;
    return result;
  }
  bytes.resize(have);
  result.outcome = FileRead::Outcome::ok;
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace tavelorn::workspace
