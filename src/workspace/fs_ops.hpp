#pragma once

// File-system primitives that never follow a link where the caller did not mean to, never block
// on a special file, and never leave a half-made file behind. Every descriptor is O_CLOEXEC.
//
// Unless said otherwise, a failed primitive returns the description of the failure alone
// ("Permission denied (os error 13)", or a short text for failures that are not the system's),
// and the caller puts its own message in front.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/result.hpp"

namespace tavelorn::workspace {

inline constexpr std::string_view kCannotCreateFolder = "cannot create folder: ";

// The description used when an entry is a FIFO, socket or device where a file was expected.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Writes everything, retrying short writes and interruptions; 0 or the errno.
int write_all(int fd, std::string_view bytes);

// Closes the descriptor and reports a failure (a delayed write error shows up here on some file
// systems); 0 or the errno. The descriptor is given up either way.
int close_checked(UniqueFd& fd);

// Copies what is left to read from `input_fd` to `output_fd`, in the kernel (copy_file_range)
// where it is offered between the two files and through a buffer from where it stopped otherwise;
// 0 or the errno.
int copy_contents(int input_fd, int output_fd);

// One entry of a folder as the enumeration gave it; `type` is the dirent d_type (DT_UNKNOWN where
// the file system does not record the kind).
struct FolderEntry {
  std::string name;
  unsigned char type;
};

// The entries of an open folder ("." and ".." left out) in enumeration order, read in full; false
// with errno set on failure.
bool read_folder_entries(int folder_fd, std::vector<FolderEntry>& entries);

// The entry's attributes, links followed (`stat`) or not (`lstat`); false, with errno set, when
// they cannot be read.
bool stat_path(std::string_view path, struct stat& attributes);
bool lstat_path(std::string_view path, struct stat& attributes);

// An existing folder by its path, as an O_PATH descriptor for the *at calls. The last component
// must not be a link.
Result<UniqueFd> open_folder(std::string_view path);

// Where an open folder lies now, with links resolved (through /proc/self/fd; without /proc, the
// canonical form of `expected`, the path it was opened by).
Result<std::string> folder_location(int folder_fd, std::string_view expected);

// The parent folder and the last name of an absolute path ("/a/b" gives "/a" and "b").
std::pair<std::string, std::string> split_parent(std::string_view path);

// A folder inside the assigned folder, made on demand.
struct PreparedFolder {
  UniqueFd fd;                       // O_PATH descriptor of the folder
  std::string path;                  // its canonical path
  std::vector<std::string> created;  // the folders this call made, outermost first
};

// Makes the folder `canonical_root`/`names`... with any missing ancestors. The deepest ancestor
// that exists (links followed) is canonicalised first and must lie in the assigned folder, so
// nothing is ever made outside it; the rest is made one level at a time (mode 0777 less the
// umask) and each level is entered without following links. Errors are full message texts:
// "path leaves the assigned folder", or "cannot create folder: " with the description (an
// existing non-folder at the end gives "File exists", on the way "Not a directory").
Result<PreparedFolder> make_confined_folders(std::string_view canonical_root,
                                             std::span<const std::string> names);

// Replaces the regular file `name` in the folder with `content` (or creates it) without ever
// leaving it half-written: the bytes go to a temporary file beside it, are flushed to disk and
// renamed over the target. An existing file keeps its mode bits (and owner, where allowed); a new
// one gets 0666 less the umask. A link, a folder or a special file at `name` is refused.
Status save_file_atomically(int folder_fd, const std::string& name, std::string_view content);

// Creates the new file `name` (O_EXCL, so an existing entry or link is never opened) with 0666 less
// the umask and writes `content`; a failed write removes the file again.
Status create_new_file(int folder_fd, const std::string& name, std::string_view content);

// Copies the regular file at `source` (its last component not a link) to the new file `name` in
// the folder, with the source's mode bits. A failure removes what was written of the copy.
Status copy_regular_file(std::string_view source, int folder_fd, const std::string& name);

// Renames without ever replacing an entry at the destination (renameat2 RENAME_NOREPLACE); on a
// file system that refuses that flag, checks that the destination is absent and renames. Returns
// 0 or the errno (EEXIST when the destination exists).
int rename_without_replacing(int from_fd, const char* from, int to_fd, const char* to);
// The fallback alone (exposed for tests).
int rename_checked_fallback(int from_fd, const char* from, int to_fd, const char* to);

// Removes the folder `name` in the folder `parent_fd` with everything in it. Links inside are
// removed themselves and never followed; folders on another file system are not entered (the
// removal fails with "Invalid cross-device link"). A folder inside the tree that refuses the
// removal of its entries, or cannot be read, is given owner rwx and tried once more.
Status remove_tree(int parent_fd, const std::string& name);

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

}  // namespace tavelorn::workspace
