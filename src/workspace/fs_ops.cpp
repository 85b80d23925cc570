// File descriptors and the plain reads, writes and lookups made through them.

#include "workspace/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "common/os_error.hpp"

namespace tavelorn::workspace {

common::Failure os_failure(int error) {
  return common::fail(common::os_error_text(error));
}

// A path goes to the system as a C string, which ends at the first NUL, so "a\0b" would silently
// name "a". Callers refuse such a path with EINVAL instead.
bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::string append_name(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Returns 0 or the errno. A write may take only part of the bytes, so the rest is offered again;
// after an error, what was already written stays and the caller has to remove it.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Some file systems report a failed write only at close, so the result is checked here. Ownership
// is released first, since Linux frees the descriptor even when close fails, and a second close
// could hit an unrelated file.
int close_checked(UniqueFd& fd) {
  const int raw = fd.release();
  if (::close(raw) != 0 && errno != EINTR) return errno;
  return 0;
}

// Both ways of copying move the descriptors' own offsets, so the buffer loop can take over midway
// without losing or repeating bytes.
int copy_contents(int input_fd, int output_fd) {
  bool in_kernel = true;
  while (true) {
    if (in_kernel) {
      const ssize_t copied = ::copy_file_range(input_fd, nullptr, output_fd, nullptr, 1 << 30, 0);
      if (copied == 0) return 0;
      if (copied > 0) continue;
      if (errno == EINTR) continue;
      // Not offered between these two files: copy through a buffer from where it stopped.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
        in_kernel = false;
        continue;
      }
      return errno;
    }
    char buffer[1 << 16];
    const ssize_t got = ::read(input_fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int error = write_all(output_fd, std::string_view(buffer, static_cast<std::size_t>(got)))) {
      return error;
    }
  }
}

// Appends to `entries`, and those read before a failure stay there. The duplicate, needed because
// closedir closes its descriptor, shares its position with `folder_fd`, so a second listing
// through the same descriptor would not start from the beginning. An O_PATH descriptor, as
// open_folder returns, cannot be listed.
bool read_folder_entries(int folder_fd, std::vector<FolderEntry>& entries) {
  const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    const int error = errno;
    ::close(copy);
    errno = error;
    return false;
  }
  while (true) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(FolderEntry{std::string(name), entry->d_type});
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return error == 0;
}

bool stat_path(std::string_view path, struct stat& attributes) {
  if (has_nul(path)) {
    errno = EINVAL;
    return false;
  }
  return ::stat(std::string(path).c_str(), &attributes) == 0;
}

bool lstat_path(std::string_view path, struct stat& attributes) {
  if (has_nul(path)) {
    errno = EINVAL;
    return false;
  }
  return ::lstat(std::string(path).c_str(), &attributes) == 0;
}

common::Result<UniqueFd> open_folder(std::string_view path) {
  if (has_nul(path)) return os_failure(EINVAL);
  // O_PATH needs no read permission on the folder and serves as a base for the *at calls.
  // O_NOFOLLOW covers the last component only; links earlier in the path are still followed.
  UniqueFd fd(::open(std::string(path).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  return fd;
}

common::Result<UniqueFd> open_assigned_folder(std::string_view canonical_root) {
  if (has_nul(canonical_root)) return os_failure(EINVAL);
  // Without O_NOFOLLOW, unlike open_folder: a link at the root's last component is followed.
  UniqueFd fd(::open(std::string(canonical_root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  return fd;
}

// "/a/b/" gives "/a" and "b", "/b" gives "/" and "b", "b" gives "." and "b"; "/" alone gives "/"
// and an empty name.
std::pair<std::string, std::string> split_parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  const std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  return {std::string(parent), std::string(path.substr(slash + 1))};
}

}  // namespace tavelorn::workspace
