/*
 * Finds or creates private folders for the user and deletes folder trees. A path is built from the
 * runtime folder or the fallback root, then checked_private_folder() creates and inspects it;
 * make_unique_folder() and ensure_private_folder() resolve that base first when the caller names
 * none. Deletion is a mutual recursion: clear_folder() lists names and hands them to
 * remove_entry(), which calls clear_folder() again for subfolders, working relative to open
 * descriptors and within one device.
 */
#include "common/temp_base.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "common/unique_fd.hpp"

namespace tavelorn::common {
namespace {

TempPath failed(int error) {
  return {{}, os_error_text(error)};
}

// A real folder owned by this user with no access for group or others.
TempPath checked_private_folder(const std::string& path, bool create) {
  // EEXIST is no failure: a folder that is already there is accepted or refused by the checks
  // below.
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return {{}, "the temporary folder " + path + " is not a private folder of this user"};
    }
    return failed(errno);
  }
  struct stat st {};
  // fstat() looks at the folder that was opened, so replacing the path after open() cannot change
  // what is checked.
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  // The mask 077 covers the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050
  // and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return {{}, "the temporary folder " + path + " is not a private folder of this user"};
  }
  return {path, {}};
}

// stat() follows links, so the runtime folder may itself be a link. An unset variable arrives as
// an empty string and is turned down here, which selects the fallback.
bool usable_runtime_dir(std::string_view dir, uid_t uid) {
  if (dir.empty() || dir.front() != '/') return false;
  struct stat st {};
  const std::string path(dir);
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

std::string random_name_part(std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char buffer[32];
  while (out.size() < length) {
    ssize_t got = ::getrandom(buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A kernel without getrandom: the library's source of randomness.
      std::random_device device;
      for (unsigned char& byte : buffer) byte = static_cast<unsigned char>(device());
      got = sizeof buffer;
    }
    // 247 % 62 is 61, the last character; 248 to 255 would wrap to the first eight and favour
    // them. Rejected bytes make the outer loop draw again.
    for (ssize_t i = 0; i < got && out.size() < length; ++i) {
      // 248 = 4 * 62: rejecting the top values keeps every character equally likely.
      if (buffer[i] < 248) out.push_back(kAlphabet[buffer[i] % 62]);
    }
  }
  return out;
}

int clear_folder(int folder, dev_t device);

// Removes one entry of `folder`; returns 0 or an errno.
int remove_entry(int folder, const char* name, dev_t device) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  // A mounted subfolder yields EXDEV and stays, and so do the folders above it, which are then not
  // empty.
  if (st.st_dev != device) return EXDEV;
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES) {
    // A folder the program made unreadable: it is ours, so open it up again.
    ::fchmodat(folder, name, 0700, 0);
    fd.reset(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return errno;
  int error = clear_folder(fd.get(), device);
  fd.reset();
  // A child that could not be removed makes this fail with ENOTEMPTY; the child's own errno came
  // first and is kept.
  if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT && error == 0) error = errno;
  return error;
}

int clear_folder(int folder, dev_t device) {
  // Names first, removal after: the listing is not disturbed by the removals.
  std::vector<std::string> names;
  if (const int error = folder_names(folder, names); error != 0) return error;
  int first_error = 0;
  for (const std::string& name : names) {
    const int error = remove_entry(folder, name.c_str(), device);
    if (error != 0 && first_error == 0) first_error = error;
  }
  return first_error;
}

}  // namespace

// With uid 1000, a usable /run/user/1000 gives /run/user/1000/tavelorn, and the root /tmp gives
// /tmp/tavelorn-1000, where the number keeps users apart in a shared folder.
TempPath temp_base_in(std::string_view runtime_dir, std::string_view fallback_root, uid_t uid) {
  std::string path;
  if (usable_runtime_dir(runtime_dir, uid)) {
    path = std::string(runtime_dir);
    if (path.back() != '/') path.push_back('/');
    path += "tavelorn";
  } else {
    path = std::string(fallback_root);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += "tavelorn-" + std::to_string(uid);
  }
  return checked_private_folder(path, true);
}

TempPath temp_base() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  return temp_base_in(runtime_dir ? runtime_dir : "", "/tmp", ::geteuid());
}

TempPath make_unique_folder(std::string_view prefix, std::string_view base) {
  std::string parent;
  if (base.empty()) {
    TempPath found = temp_base();
    if (!found.ok()) return found;
    parent = std::move(found.path);
  } else {
    parent = std::string(base);
  }
  if (parent.back() != '/') parent.push_back('/');
  int error = EEXIST;
  // mkdir() tests and claims the name in one step, so two processes cannot get the same folder.
  // Only EEXIST draws another name; a different error ends the loop at once, and 100 taken names
  // return EEXIST.
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string path = parent + std::string(prefix) + random_name_part(6);
    if (::mkdir(path.c_str(), 0700) == 0) return {std::move(path), {}};
    error = errno;
  }
  return failed(error);
}

TempPath ensure_private_folder(std::string_view name, std::string_view base) {
  // A given `base` must exist already: only the last folder is created and checked.
  if (!base.empty()) return checked_private_folder(std::string(base) + "/" + std::string(name), true);
  TempPath found = temp_base();
  if (!found.ok()) return found;
  return checked_private_folder(found.path + "/" + std::string(name), true);
}

int folder_names(int folder, std::vector<std::string>& names) {
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return errno;
  DIR* dir = ::fdopendir(listing);
  // On success the stream owns `listing` and closedir() closes it. On failure it is still ours to
  // close, and errno is saved first because close() may change it.
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    return error;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return 0;
}

int remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  int error = 0;
  {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    error = clear_folder(fd.get(), st.st_dev);
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && error == 0) error = errno;
  return error;
}

}  // namespace tavelorn::common
