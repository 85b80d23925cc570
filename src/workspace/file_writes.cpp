// Files written, created, copied and renamed without ever leaving a half-made file or replacing an entry.

#include "workspace/file_writes.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include "common/os_error.hpp"
#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {

namespace {

constexpr std::string_view kSaveTemporaryPrefix = ".tavelorn-save-";
constexpr std::size_t kSaveTemporarySuffix = 6;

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

struct ChecksumFree {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
using Checksum = std::unique_ptr<GChecksum, ChecksumFree>;

std::string checksum_hex(GChecksum* checksum) {
  return g_checksum_get_string(checksum);
}

// Whether the file `name` in the folder is one the condition lets a save replace: absent, holding
// `content` already, or holding the bytes whose SHA-256 the condition names. 0 for yes, ESTALE for
// no, or the errno of a failure to look.
int check_condition(int folder_fd, const std::string& name, std::string_view content,
                    const SaveCondition& condition) {
  UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return errno == ENOENT ? 0 : errno == ELOOP ? ESTALE : errno;
  struct stat attributes;
  if (::fstat(file.get(), &attributes) != 0) return errno;
  if (!S_ISREG(attributes.st_mode)) return ESTALE;

  Checksum checksum(g_checksum_new(G_CHECKSUM_SHA256));
  bool same_as_content = true;
  std::size_t have = 0;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    const std::string_view part(buffer, static_cast<std::size_t>(got));
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(part.data()),
                      static_cast<gssize>(part.size()));
    if (same_as_content)
      same_as_content = have + part.size() <= content.size() && content.substr(have, part.size()) == part;
    have += part.size();
  }
  if (same_as_content && have == content.size()) return 0;
  return checksum_hex(checksum.get()) == condition.sha256 ? 0 : ESTALE;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Checksum checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  return checksum_hex(checksum.get());
}

bool is_save_temporary_name(std::string_view name) noexcept {
  if (name.size() != kSaveTemporaryPrefix.size() + kSaveTemporarySuffix ||
      !name.starts_with(kSaveTemporaryPrefix))
    return false;
  for (const char c : name.substr(kSaveTemporaryPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void remove_stale_save_temporary(int folder_fd, const char* name, std::chrono::nanoseconds age) {
  if (!is_save_temporary_name(name)) return;
  struct stat entry;
  if (::fstatat(folder_fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(entry.st_mode) || entry.st_uid != ::geteuid()) return;
  // The later of the two times: a write changes the content's, a rename (a save swapping the file it
  // replaces in under this name, just before it removes it) the entry's.
  const auto at = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (at(now) - std::max(at(entry.st_mtim), at(entry.st_ctim)) < age) return;

  UniqueFd file(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return;
  struct stat opened;
  if (::fstat(file.get(), &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino)
    return;
  // Locked: a save still writes it. A file system without locks leaves it to the age alone.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return;
  // Still the same file under the name, now that no save can take it.
  if (::fstatat(folder_fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != opened.st_dev ||
      entry.st_ino != opened.st_ino)
    return;
  ::unlinkat(folder_fd, name, 0);
}

void remove_stale_save_temporaries(int folder_fd, std::chrono::nanoseconds age) {
  UniqueFd folder(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  std::vector<FolderEntry> entries;
  if (!read_folder_entries(folder.get(), entries)) return;
  for (const FolderEntry& entry : entries) {
    if (is_save_temporary_name(entry.name))
      remove_stale_save_temporary(folder.get(), entry.name.c_str(), age);
  }
}

common::Status save_file_atomically(int folder_fd, const std::string& name, std::string_view content,
                                    const SaveCondition* condition) {
  if (has_nul(name)) return os_failure(EINVAL);
  struct stat target;
  const bool exists = ::fstatat(folder_fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return os_failure(errno);
  if (exists) {
    if (S_ISLNK(target.st_mode)) return os_failure(ELOOP);
    if (S_ISDIR(target.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(target.st_mode)) return common::fail(std::string(kNotARegularFile));
    // The rename below needs only the folder's permission: the file itself must be one this user
    // may write, as it would have to be for a write in place. Opening it for writing (without
    // emptying it) asks the system exactly that, read-only mounts and immutable files included.
    UniqueFd writable(::openat(folder_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!writable.valid()) return os_failure(errno);
  }

  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temporary = std::string(kSaveTemporaryPrefix) + random_suffix();
    file.reset(::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        exists ? 0600 : 0666));
    if (!file.valid() && errno != EEXIST) return os_failure(errno);
  }
  if (!file.valid()) return os_failure(EEXIST);
  // Held until the file has taken its place or is removed, through a descriptor of its own that
  // outlives the checked close below: while it is held, no listing or other save takes the file for
  // one left behind. A file system without locks leaves that to the file's age alone.
  UniqueFd held;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) held.reset(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));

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
  if (condition) {
    // As late as can be: a change made while the new content was written is still seen. What is
    // left is the moment between this look and the rename.
    if (condition->before_check) condition->before_check();
    if (const int error = check_condition(folder_fd, name, content, *condition)) {
      if (error != ESTALE) return abandon(error);
      ::unlinkat(folder_fd, temporary.c_str(), 0);
      return common::fail(std::string(kChangedOnDisk));
    }
  }
  const auto make_durable = [folder_fd] {
    // Make the rename itself durable; a folder that cannot be opened for this is no failure.
    UniqueFd folder(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
  };
  if (condition && exists) {
    if (condition->after_check) condition->after_check();
    // Swapped in rather than renamed over: what is swapped out is the file as it was at that very
    // moment, so a write another program made after the look above is seen too, and put back.
    if (::renameat2(folder_fd, temporary.c_str(), folder_fd, name.c_str(), RENAME_EXCHANGE) == 0) {
      const int error = check_condition(folder_fd, temporary, content, *condition);
      if (error == 0) {
        ::unlinkat(folder_fd, temporary.c_str(), 0);
        make_durable();
        return {};
      }
      // Should the swap back fail, the other program's file stays beside, under the temporary name.
      if (::renameat2(folder_fd, temporary.c_str(), folder_fd, name.c_str(), RENAME_EXCHANGE) != 0)
        return os_failure(errno);
      ::unlinkat(folder_fd, temporary.c_str(), 0);
      make_durable();
      return error == ESTALE ? common::fail(std::string(kChangedOnDisk)) : os_failure(error);
    }
    // A file system that cannot swap (EINVAL) is renamed over as below.
    if (errno != EINVAL) return abandon(errno);
  }
  if (::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0) return abandon(errno);
  make_durable();
  return {};
}

common::Status create_new_file(int folder_fd, const std::string& name, std::string_view content) {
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

common::Status copy_regular_file(std::string_view source, int folder_fd, const std::string& name) {
  if (has_nul(source) || has_nul(name)) return os_failure(EINVAL);
  struct stat attributes;
  if (!lstat_path(source, attributes)) return os_failure(errno);
  if (S_ISDIR(attributes.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(attributes.st_mode)) return common::fail(std::string(kNotARegularFile));
  UniqueFd input(::open(std::string(source).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!input.valid()) return os_failure(errno);
  if (::fstat(input.get(), &attributes) != 0) return os_failure(errno);
  if (!S_ISREG(attributes.st_mode)) return common::fail(std::string(kNotARegularFile));
  return copy_open_file(input.get(), attributes, folder_fd, name);
}

common::Status copy_open_file(int input_fd, const struct stat& attributes, int folder_fd,
                              const std::string& name) {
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

}  // namespace tavelorn::workspace
