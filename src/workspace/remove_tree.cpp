// Removal of a whole folder tree that never follows a link and never leaves its file system.

#include "workspace/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <vector>

#include "common/os_error.hpp"
#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {

namespace {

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

common::Status remove_tree(int parent_fd, const std::string& name) {
  if (has_nul(name)) return os_failure(EINVAL);
  struct stat attributes;
  if (::fstatat(parent_fd, name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
  if (!S_ISDIR(attributes.st_mode)) return os_failure(ENOTDIR);
  if (const int error = remove_folder(parent_fd, name.c_str(), attributes.st_dev)) return os_failure(error);
  return {};
}

}  // namespace tavelorn::workspace
