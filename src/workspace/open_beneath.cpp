// Confined opening below an open folder: openat2 where the kernel has it, else a walk of one name at a time.

#include "workspace/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"
#include "workspace/confinement.hpp"

namespace tavelorn::workspace {

std::string relative_below(std::string_view root, std::string_view path) {
  std::string relative;
  std::string_view rest = path.substr(std::min(root.size(), path.size()));
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find('/'), rest.size());
    if (end > 0) {
      if (!relative.empty()) relative += '/';
      relative.append(rest.substr(0, end));
    }
    rest.remove_prefix(end);
  }
  return relative.empty() ? std::string(".") : relative;
}

namespace {

long openat2_call(int folder_fd, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, folder_fd, path, &how, sizeof how);
}

// Whether the kernel offers openat2 (5.6 and later) to this process: asked once, with a lookup
// that cannot fail otherwise. A sandbox may refuse the call itself (EPERM).
bool has_openat2() {
  static const bool present = [] {
    const long fd = openat2_call(AT_FDCWD, ".", O_PATH, 0);
    if (fd < 0) return errno != ENOSYS && errno != EPERM;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return present;
}

}  // namespace

int open_beneath_by_walk(int folder_fd, std::string_view relative, int flags, mode_t mode) {
  UniqueFd current;
  int at = folder_fd;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string name(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (name.empty() || name == "..") {
      // Not a path that open_beneath is given; ".." alone would climb out.
      errno = name.empty() ? ENOENT : EXDEV;
      return -1;
    }
    if (slash == std::string_view::npos)
      return ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    UniqueFd next(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return -1;
    struct stat attributes;
    if (::fstat(next.get(), &attributes) != 0) return -1;
    if (!S_ISDIR(attributes.st_mode)) {
      errno = S_ISLNK(attributes.st_mode) ? ELOOP : ENOTDIR;
      return -1;
    }
    current = std::move(next);
    at = current.get();
    start = slash + 1;
  }
}

int open_beneath(int folder_fd, std::string_view relative, int flags, mode_t mode) {
  if (relative.empty() || has_nul(relative)) {
    errno = relative.empty() ? ENOENT : EINVAL;
    return -1;
  }
  if (!has_openat2()) return open_beneath_by_walk(folder_fd, relative, flags, mode);
  const std::string path(relative);
  for (int attempt = 0;; ++attempt) {
    const long fd = openat2_call(folder_fd, path.c_str(), flags, mode);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with the lookup, and looking again is safe.
    if (errno != EAGAIN || attempt == 8) return -1;
  }
}

bool is_confinement_error(int error) {
  return error == ELOOP || error == EXDEV;
}

int open_regular_beneath(int folder_fd, std::string_view relative, UniqueFd& file, struct stat& attributes) {
  UniqueFd entry(open_beneath(folder_fd, relative, O_PATH | O_NOFOLLOW));
  if (!entry.valid()) return errno;
  if (::fstat(entry.get(), &attributes) != 0) return errno;
  // A link here was not there when the path was resolved: it stands in the way.
  if (S_ISLNK(attributes.st_mode)) return ELOOP;
  if (S_ISDIR(attributes.st_mode)) return EISDIR;
  if (!S_ISREG(attributes.st_mode)) return kNotARegularFileError;
  // The O_PATH descriptor's /proc name opens exactly the file it stands for.
  const std::string proc = "/proc/self/fd/" + std::to_string(entry.get());
  UniqueFd opened(::open(proc.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!opened.valid()) {
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
    // No /proc: open the names once more, and make sure it is the same file.
    opened.reset(open_beneath(folder_fd, relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!opened.valid()) return errno;
  }
  struct stat now;
  if (::fstat(opened.get(), &now) != 0) return errno;
  if (now.st_dev != attributes.st_dev || now.st_ino != attributes.st_ino) return ESTALE;
  attributes = now;
  file = std::move(opened);
  return 0;
}

std::string open_error_description(int error) {
  return error == kNotARegularFileError ? std::string(kNotARegularFile) : common::os_error_text(error);
}

common::Result<std::string> folder_location(int folder_fd, std::string_view expected) {
  if (::access("/proc/self/fd", F_OK) != 0) return canonical_path(expected);  // no /proc mounted
  return canonical_path("/proc/self/fd/" + std::to_string(folder_fd));
}

common::Result<std::string> entry_location(int folder_fd, std::string_view folder_path,
                                           std::string_view name) {
  if (::access("/proc/self/fd", F_OK) != 0) return canonical_path(append_name(folder_path, name));
  return canonical_path("/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(name));
}

}  // namespace tavelorn::workspace
