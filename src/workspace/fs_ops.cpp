#include "workspace/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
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

// Removes the folder `name` of `parent_fd` and its content; 0 or the errno. `parent_in_tree`:
// the parent is being removed too, so its rights may be widened.
int remove_folder(int parent_fd, const char* name, dev_t device, bool parent_in_tree) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd folder(::openat(parent_fd, name, flags));
  if (!folder.valid()) {
    const int error = errno;
    if (error != EACCES || !make_folder_accessible(parent_fd, name)) return error;
    folder.reset(::openat(parent_fd, name, flags));
    if (!folder.valid()) return errno;
  }
  struct stat attributes;
  if (::fstat(folder.get(), &attributes) != 0) return errno;
  if (attributes.st_dev != device) return EXDEV;

  for (int pass = 0; pass < 2; ++pass) {
    std::vector<FolderEntry> entries;
    if (!read_folder_entries(folder.get(), entries)) return errno;
    if (entries.empty()) break;
    for (const FolderEntry& entry : entries) {
      const std::string& child = entry.name;
      struct stat child_attributes;
      if (::fstatat(folder.get(), child.c_str(), &child_attributes, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return errno;
      }
      if (S_ISDIR(child_attributes.st_mode)) {
        if (child_attributes.st_dev != device) return EXDEV;
        if (const int error = remove_folder(folder.get(), child.c_str(), device, true)) return error;
        continue;
      }
      if (::unlinkat(folder.get(), child.c_str(), 0) == 0 || errno == ENOENT) continue;
      const int error = errno;
      if (!is_denied(error) || !add_owner_rights(folder.get())) return error;
      if (::unlinkat(folder.get(), child.c_str(), 0) != 0 && errno != ENOENT) return errno;
    }
    // A second pass picks up what appeared while the first ran.
  }

  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) return 0;
  const int error = errno;
  if (!is_denied(error) || !parent_in_tree || !add_owner_rights(parent_fd)) return error;
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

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

Result<std::string> folder_location(int folder_fd, std::string_view expected) {
  if (::access("/proc/self/fd", F_OK) != 0) return canonical_path(expected);  // no /proc mounted
  return canonical_path("/proc/self/fd/" + std::to_string(folder_fd));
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
  auto opened = open_folder(ancestor.value());
  if (!opened) return fail(std::string(kCannotCreateFolder) + opened.error());
  out.fd = std::move(opened).value();
  out.path = std::move(ancestor).value();

  for (std::size_t i = existing; i < names.size(); ++i) {
    const char* name = names[i].c_str();
    const std::string path = append_name(out.path, names[i]);
    if (::mkdirat(out.fd.get(), name, 0777) == 0) {
      out.created.push_back(path);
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

Status save_file_atomically(int folder_fd, const std::string& name, std::string_view content) {
  if (has_nul(name)) return os_failure(EINVAL);
  struct stat target;
  const bool exists = ::fstatat(folder_fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return os_failure(errno);
  if (exists) {
    if (S_ISLNK(target.st_mode)) return os_failure(ELOOP);
    if (S_ISDIR(target.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(target.st_mode)) return fail(std::string(kNotARegularFile));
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

  UniqueFd output(
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!output.valid()) return os_failure(errno);
  auto abandon = [&](int error) {
    output.reset();
    ::unlinkat(folder_fd, name.c_str(), 0);
    return os_failure(error);
  };

  if (const int error = copy_contents(input.get(), output.get())) return abandon(error);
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
  if (const int error = remove_folder(parent_fd, name.c_str(), attributes.st_dev, false))
    return os_failure(error);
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
    const ssize_t got = ::read(file.get(), bytes.data() + have, bytes.size() - have);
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
