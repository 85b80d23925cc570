#include "workspace/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "workspace/confinement.hpp"
#include "workspace/os_error.hpp"

namespace tavelorn::workspace {
namespace {

Failure os_failure(int error) {
  return fail(os_error_description(error));
}

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::string append_name(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Six random letters and digits for a temporary name.
std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // getrandom cannot really fail for six bytes; fall back on the clock and the pid.
    const auto seed = static_cast<unsigned long>(::time(nullptr)) ^ static_cast<unsigned long>(::getpid());
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string out;
  for (unsigned char b : bytes) out += alphabet[b % (sizeof alphabet - 1)];
  return out;
}

// Gives the folder `name` (not a link) in `parent_fd` owner read, write and search rights.
bool make_folder_accessible(int parent_fd, const char* name) {
  UniqueFd fd(::openat(parent_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat attributes;
  if (::fstat(fd.get(), &attributes) != 0) return false;
  // fchmod does not take an O_PATH descriptor; its /proc name does, and cannot be swapped for a link.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  return ::chmod(proc.c_str(), (attributes.st_mode & 07777) | S_IRWXU) == 0;
}

bool add_owner_rights(int folder_fd) {
  struct stat attributes;
  if (::fstat(folder_fd, &attributes) != 0) return false;
  return ::fchmod(folder_fd, (attributes.st_mode & 07777) | S_IRWXU) == 0;
}

bool is_denied(int error) {
  return error == EACCES || error == EPERM;
}

// Opens the folder `name` of `parent_fd` for reading its entries, without following a link; a
// folder closed to its owner is opened up first. -1 with errno set on failure.
int open_folder_in_tree(int parent_fd, const char* name) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::openat(parent_fd, name, flags);
  if (fd >= 0 || errno != EACCES) return fd;
  if (!make_folder_accessible(parent_fd, name)) {
    errno = EACCES;
    return -1;
  }
  return ::openat(parent_fd, name, flags);
}

// One folder of a tree being removed.
struct RemovalFrame {
  std::string name;  // its name in the folder above
  dev_t device = 0;  // what it is, to recognise it when it is opened again
  ino_t inode = 0;
  UniqueFd fd;  // closed while it is far above the folder being worked on
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
  int reads = 0;
};

// At most this many folders of a tree are held open at once, however deep the tree is.
constexpr std::size_t kOpenFoldersInRemoval = 64;

// Opens the folder of frames[index] again, from the folder just below it (whose ".." it is) or,
// failing that, by its names from the top; it must be the folder it was.
int reopen_frame(int top_parent_fd, std::vector<RemovalFrame>& frames, std::size_t index) {
  RemovalFrame& frame = frames[index];
  auto matches = [&frame](int fd) {
    struct stat attributes;
    return ::fstat(fd, &attributes) == 0 && attributes.st_dev == frame.device &&
           attributes.st_ino == frame.inode;
  };
  if (index + 1 < frames.size() && frames[index + 1].fd.valid()) {
    UniqueFd up(::openat(frames[index + 1].fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (up.valid() && matches(up.get())) {
      frame.fd = std::move(up);
      return 0;
    }
  }
  UniqueFd walk;
  int at = top_parent_fd;
  for (std::size_t i = 0; i <= index; ++i) {
    UniqueFd next(open_folder_in_tree(at, frames[i].name.c_str()));
    if (!next.valid()) return errno;
    walk = std::move(next);
    at = walk.get();
  }
  // Moved or replaced meanwhile: this is not the folder that was being emptied.
  if (!matches(walk.get())) return ESTALE;
  frame.fd = std::move(walk);
  return 0;
}

// Removes the folder `name` of `parent_fd` and its content, depth first with a loop over an
// explicit stack rather than recursion, so that no depth of tree can exhaust the thread's stack or
// the descriptors; 0 or the errno. Every folder is read at most twice: a second read picks up what
// appeared while the first was being removed.
int remove_folder(int parent_fd, const char* name, dev_t device) {
  std::vector<RemovalFrame> frames;
  std::size_t first_open = 0;  // the frames below this index have their descriptor closed

  auto enter = [&](int at, const std::string& child) -> int {
    UniqueFd fd(open_folder_in_tree(at, child.c_str()));
    if (!fd.valid()) return errno;
    struct stat attributes;
    if (::fstat(fd.get(), &attributes) != 0) return errno;
    if (attributes.st_dev != device) return EXDEV;
    RemovalFrame frame;
    frame.name = child;
    frame.device = attributes.st_dev;
    frame.inode = attributes.st_ino;
    frame.fd = std::move(fd);
    frames.push_back(std::move(frame));
    while (frames.size() - first_open > kOpenFoldersInRemoval) frames[first_open++].fd.reset();
    return 0;
  };

  if (const int error = enter(parent_fd, name)) return error;
  while (!frames.empty()) {
    RemovalFrame& frame = frames.back();
    if (frame.next == frame.entries.size() && frame.reads < 2) {
      frame.entries.clear();
      frame.next = 0;
      ++frame.reads;
      if (!read_folder_entries(frame.fd.get(), frame.entries)) return errno;
    }
    if (frame.next == frame.entries.size()) {
      // Empty (or read twice): remove it from the folder above.
      const std::size_t index = frames.size() - 1;
      int above = parent_fd;
      if (index > 0) {
        if (!frames[index - 1].fd.valid()) {
          if (const int error = reopen_frame(parent_fd, frames, index - 1)) return error;
          first_open = index - 1;
        }
        above = frames[index - 1].fd.get();
      }
      const std::string child = std::move(frame.name);
      frames.pop_back();
      if (::unlinkat(above, child.c_str(), AT_REMOVEDIR) == 0) continue;
      const int error = errno;
      // The folder above is being removed too (unless it is the caller's), so its rights may widen.
      if (!is_denied(error) || index == 0 || !add_owner_rights(above)) return error;
      if (::unlinkat(above, child.c_str(), AT_REMOVEDIR) != 0) return errno;
      continue;
    }

    const std::string child = frame.entries[frame.next++].name;
    struct stat child_attributes;
    if (::fstatat(frame.fd.get(), child.c_str(), &child_attributes, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (S_ISDIR(child_attributes.st_mode)) {
      if (child_attributes.st_dev != device) return EXDEV;
      if (const int error = enter(frame.fd.get(), child)) return error;  // `frame` is not used past here
      continue;
    }
    if (::unlinkat(frame.fd.get(), child.c_str(), 0) == 0 || errno == ENOENT) continue;
    const int error = errno;
    if (!is_denied(error) || !add_owner_rights(frame.fd.get())) return error;
    if (::unlinkat(frame.fd.get(), child.c_str(), 0) != 0 && errno != ENOENT) return errno;
  }
  return 0;
}

}  // namespace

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

int close_checked(UniqueFd& fd) {
  const int raw = fd.release();
  if (::close(raw) != 0 && errno != EINTR) return errno;
  return 0;
}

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

Result<UniqueFd> open_folder(std::string_view path) {
  if (has_nul(path)) return os_failure(EINVAL);
  UniqueFd fd(::open(std::string(path).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  return fd;
}

Result<UniqueFd> open_assigned_folder(std::string_view canonical_root) {
  if (has_nul(canonical_root)) return os_failure(EINVAL);
  UniqueFd fd(::open(std::string(canonical_root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  return fd;
}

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
  return error == kNotARegularFileError ? std::string(kNotARegularFile) : os_error_description(error);
}

Result<std::string> folder_location(int folder_fd, std::string_view expected) {
  if (::access("/proc/self/fd", F_OK) != 0) return canonical_path(expected);  // no /proc mounted
  return canonical_path("/proc/self/fd/" + std::to_string(folder_fd));
}

Result<std::string> entry_location(int folder_fd, std::string_view folder_path, std::string_view name) {
  if (::access("/proc/self/fd", F_OK) != 0) return canonical_path(append_name(folder_path, name));
  return canonical_path("/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(name));
}

std::pair<std::string, std::string> split_parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  const std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  return {std::string(parent), std::string(path.substr(slash + 1))};
}

Result<PreparedFolder> make_confined_folders(std::string_view canonical_root,
                                             std::span<const std::string> names) {
  auto path_of = [&](std::size_t count) {
    std::string path(canonical_root);
    for (std::size_t i = 0; i < count; ++i) path = append_name(path, names[i]);
    return path;
  };
  auto cannot_create = [](int error) {
    return fail(std::string(kCannotCreateFolder) + os_error_description(error));
  };

  // The deepest ancestor that exists, links followed.
  std::size_t existing = names.size();
  struct stat attributes;
  while (!stat_path(path_of(existing), attributes)) {
    if (existing == 0) return cannot_create(errno);
    --existing;
  }
  auto ancestor = canonical_path(path_of(existing));
  if (!ancestor) return fail(std::string(kCannotCreateFolder) + ancestor.error());
  if (!lies_within(canonical_root, ancestor.value())) return fail(std::string(kPathLeavesFolder));
  if (!S_ISDIR(attributes.st_mode)) return cannot_create(existing == names.size() ? EEXIST : ENOTDIR);

  PreparedFolder out;
  auto root = open_assigned_folder(canonical_root);
  if (!root) return fail(std::string(kCannotCreateFolder) + root.error());
  // The ancestor as resolved a moment ago, reached again from the assigned folder without
  // following a link: one put on the way since is refused rather than followed out.
  out.fd.reset(
      open_beneath(root->get(), relative_below(canonical_root, ancestor.value()), O_PATH | O_DIRECTORY));
  if (!out.fd.valid()) {
    if (is_confinement_error(errno)) return fail(std::string(kPathLeavesFolder));
    return cannot_create(errno);
  }
  out.path = std::move(ancestor).value();

  for (std::size_t i = existing; i < names.size(); ++i) {
    const char* name = names[i].c_str();
    const std::string path = append_name(out.path, names[i]);
    if (::mkdirat(out.fd.get(), name, 0777) == 0) {
      UniqueFd parent(::fcntl(out.fd.get(), F_DUPFD_CLOEXEC, 3));
      if (!parent.valid()) return cannot_create(errno);
      out.created.push_back(PreparedFolder::Made{std::move(parent), names[i]});
    } else if (errno != EEXIST) {
      return cannot_create(errno);
    }
    // Entered without following links: a link put here meanwhile is refused, not followed.
    UniqueFd next(::openat(out.fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return cannot_create(errno);
    out.fd = std::move(next);
    out.path = path;
  }
  return out;
}

void remove_made_folders(PreparedFolder& folder) {
  for (auto made = folder.created.rbegin(); made != folder.created.rend(); ++made) {
    ::unlinkat(made->parent.get(), made->name.c_str(), AT_REMOVEDIR);
  }
  folder.created.clear();
}

Status save_file_atomically(int folder_fd, const std::string& name, std::string_view content) {
  if (has_nul(name)) return os_failure(EINVAL);
  struct stat target;
  const bool exists = ::fstatat(folder_fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return os_failure(errno);
  if (exists) {
    if (S_ISLNK(target.st_mode)) return os_failure(ELOOP);
    if (S_ISDIR(target.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(target.st_mode)) return fail(std::string(kNotARegularFile));
    // The rename below needs only the folder's permission: the file itself must be one this user
    // may write, as it would have to be for a write in place. Opening it for writing (without
    // emptying it) asks the system exactly that, read-only mounts and immutable files included.
    UniqueFd writable(::openat(folder_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!writable.valid()) return os_failure(errno);
  }

  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temporary = ".tavelorn-save-" + random_suffix();
    file.reset(::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        exists ? 0600 : 0666));
    if (!file.valid() && errno != EEXIST) return os_failure(errno);
  }
  if (!file.valid()) return os_failure(EEXIST);

  auto abandon = [&](int error) {
    file.reset();
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    return os_failure(error);
  };
  if (const int error = write_all(file.get(), content)) return abandon(error);
  if (exists) {
    // The owner first: a change of owner clears the set-id bits that the mode then restores.
    if (target.st_uid != ::geteuid() || target.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(file.get(), target.st_uid, target.st_gid);
    }
    if (::fchmod(file.get(), target.st_mode & 07777) != 0) return abandon(errno);
  }
  if (::fsync(file.get()) != 0) return abandon(errno);
  if (const int error = close_checked(file)) return abandon(error);
  if (::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0) return abandon(errno);

  // Make the rename itself durable; a folder that cannot be opened for this is no failure.
  UniqueFd folder(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

Status create_new_file(int folder_fd, const std::string& name, std::string_view content) {
  if (has_nul(name)) return os_failure(EINVAL);
  UniqueFd file(
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return os_failure(errno);
  int error = write_all(file.get(), content);
  if (error == 0) error = close_checked(file);
  if (error != 0) {
    file.reset();
    ::unlinkat(folder_fd, name.c_str(), 0);
    return os_failure(error);
  }
  return {};
}

Status copy_regular_file(std::string_view source, int folder_fd, const std::string& name) {
  if (has_nul(source) || has_nul(name)) return os_failure(EINVAL);
  struct stat attributes;
  if (!lstat_path(source, attributes)) return os_failure(errno);
  if (S_ISDIR(attributes.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(attributes.st_mode)) return fail(std::string(kNotARegularFile));
  UniqueFd input(::open(std::string(source).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!input.valid()) return os_failure(errno);
  if (::fstat(input.get(), &attributes) != 0) return os_failure(errno);
  if (!S_ISREG(attributes.st_mode)) return fail(std::string(kNotARegularFile));
  return copy_open_file(input.get(), attributes, folder_fd, name);
}

Status copy_open_file(int input_fd, const struct stat& attributes, int folder_fd, const std::string& name) {
  if (has_nul(name)) return os_failure(EINVAL);
  UniqueFd output(
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!output.valid()) return os_failure(errno);
  auto abandon = [&](int error) {
    output.reset();
    ::unlinkat(folder_fd, name.c_str(), 0);
    return os_failure(error);
  };

  if (const int error = copy_contents(input_fd, output.get())) return abandon(error);
  if (::fchmod(output.get(), attributes.st_mode & 07777) != 0) return abandon(errno);
  if (const int error = close_checked(output)) return abandon(error);
  return {};
}

int rename_checked_fallback(int from_fd, const char* from, int to_fd, const char* to) {
  struct stat attributes;
  if (::fstatat(to_fd, to, &attributes, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(from_fd, from, to_fd, to) == 0 ? 0 : errno;
}

int rename_without_replacing(int from_fd, const char* from, int to_fd, const char* to) {
  if (::renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL also means "a folder into itself"; the fallback's rename then says so again.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  return rename_checked_fallback(from_fd, from, to_fd, to);
}

Status remove_tree(int parent_fd, const std::string& name) {
  if (has_nul(name)) return os_failure(EINVAL);
  struct stat attributes;
  if (::fstatat(parent_fd, name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
  if (!S_ISDIR(attributes.st_mode)) return os_failure(ENOTDIR);
  if (const int error = remove_folder(parent_fd, name.c_str(), attributes.st_dev)) return os_failure(error);
  return {};
}

FileRead read_regular_file(std::string_view path, std::uint64_t limit) {
  FileRead result;
  auto failed = [&](std::string description) {
    result.outcome = FileRead::Outcome::failed;
    result.error = std::move(description);
    return std::move(result);
  };
  if (has_nul(path)) return failed(os_error_description(EINVAL));
  struct stat attributes;
  if (!lstat_path(path, attributes)) return failed(os_error_description(errno));
  // Special files are refused before they are opened: opening a FIFO could wait for a writer.
  if (S_ISDIR(attributes.st_mode)) return failed(os_error_description(EISDIR));
  if (!S_ISREG(attributes.st_mode) && !S_ISLNK(attributes.st_mode))
    return failed(std::string(kNotARegularFile));

  UniqueFd file(::open(std::string(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return failed(os_error_description(errno));
  if (::fstat(file.get(), &attributes) != 0) return failed(os_error_description(errno));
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
  bytes.resize(static_cast<std::size_t>(attributes.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      if (have > limit) break;
      bytes.resize(std::min<std::uint64_t>(limit + 1, std::max<std::size_t>(have * 2, 4096)));
    }
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(os_error_description(errno));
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
