// The new program while it downloads: an unnamed (or hidden) file beside the installed program,
// written, flushed, given the installed program's permissions and renamed over it.

#include "host/bridges/updater_staging.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/os_error.hpp"

namespace tavelorn::host::updates {

// Splits the target at its last slash: "/opt/app/prog" gives folder "/opt/app" and base "prog",
// and "/prog" gives folder "/". The file has to be in the target's own folder, because a rename
// cannot cross file systems.
common::Result<std::unique_ptr<StagedProgram>> StagedProgram::open(const std::string& target) {
  auto staged = std::unique_ptr<StagedProgram>(new StagedProgram);
  staged->target_ = target;
  const std::size_t slash = target.rfind('/');
  staged->folder_ = slash == 0 ? "/" : target.substr(0, slash);
  staged->base_ = target.substr(slash + 1);
  const auto failed = [&](int code) {
    return common::fail("cannot install the update into " + staged->folder_ + ": " +
                        common::os_error_text(code));
  };
  // Kept open for the object's lifetime: install flushes the folder through it after the rename.
  staged->dir_fd_.reset(::open(staged->folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!staged->dir_fd_) return failed(errno);
  staged->fd_.reset(::openat(staged->dir_fd_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0700));
  // These codes mean that the file system or kernel has no unnamed files, so a hidden named one is
  // used. Any other error, such as missing write permission, is reported as it is.
  if (!staged->fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = staged->folder_ + "/." + staged->base_ + ".update-XXXXXX";
    staged->fd_.reset(mkostemp(name.data(), O_CLOEXEC));
    // mkostemp has replaced the X's in name by now. The name is recorded only when the file was
    // created, so the destructor removes nothing else.
    if (staged->fd_) staged->named_ = std::move(name);
  }
  if (!staged->fd_) return failed(errno);
  return staged;
}

// An unnamed file vanishes when its descriptor closes, and install clears the name on success, so
// only an abandoned named file is removed here.
StagedProgram::~StagedProgram() {
  if (!named_.empty()) ::unlink(named_.c_str());
}

// A single call may take only part of the data, so it goes on until all is written. An interrupted
// call is repeated, and one that writes nothing is reported as a full disk.
common::Status StagedProgram::write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_.get(), data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return common::fail("cannot write the update into " + folder_ + ": " +
                          common::os_error_text(written < 0 ? errno : ENOSPC));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// To be called after the last write and once the package is verified, since nothing is checked
// here.
common::Status StagedProgram::install() {
  const auto failed = [&](int code) {
    return common::fail("cannot install the update as " + target_ + ": " + common::os_error_text(code));
  };
  struct stat installed {};
  // Only the permission bits are carried over, not set-user-id and the like. If the target cannot
  // be examined, 0755 is used.
  const mode_t mode = ::stat(target_.c_str(), &installed) == 0 ? (installed.st_mode & 0777) : 0755;
  // The contents must be on disk before the rename, or a crash could leave the program's name on
  // an incomplete file.
  if (::fsync(fd_.get()) != 0) return failed(errno);
  if (::fchmod(fd_.get(), mode) != 0) return failed(errno);
  if (named_.empty()) {
    // Give the unnamed file a hidden name beside the program, then rename that over it.
    const std::string handle = "/proc/self/fd/" + std::to_string(fd_.get());
    // A name already taken leads to another random one, up to nine tries in all. Any other error
    // ends the loop at once.
    for (int attempt = 0;; ++attempt) {
      std::array<unsigned char, 6> random{};
      randombytes_buf(random.data(), random.size());
      std::array<char, 2 * random.size() + 1> hex{};
      sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
      std::string name = folder_ + "/." + base_ + ".update-" + hex.data();
      // The descriptor's /proc entry is a link that has to be followed to reach the file itself.
      // linkat refuses an existing name, so it cannot replace the program directly and the rename
      // below is needed.
      if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        // Recorded before the rename, so that the destructor removes the file if the rename fails.
        named_ = std::move(name);
        break;
      }
      if (errno != EEXIST || attempt == 8) return failed(errno);
    }
  }
  if (::rename(named_.c_str(), target_.c_str()) != 0) return failed(errno);
  named_.clear();  // it is the installed program now
  ::fsync(dir_fd_.get());
  return {};
}

}  // namespace tavelorn::host::updates
