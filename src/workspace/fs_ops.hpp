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

#include "common/unique_fd.hpp"
#include "workspace/result.hpp"

namespace tavelorn::workspace {

inline constexpr std::string_view kCannotCreateFolder = "cannot create folder: ";

// The description used when an entry is a FIFO, socket or device where a file was expected.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

using common::UniqueFd;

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

// The assigned folder by its canonical path, as an O_PATH descriptor for open_beneath.
Result<UniqueFd> open_assigned_folder(std::string_view canonical_root);

// The "/"-separated names of the canonical `path` below the canonical `root` ("." for the root
// itself), as open_beneath takes them. `path` must lie in `root`.
std::string relative_below(std::string_view root, std::string_view path);

// Opens `relative` ("/"-separated names, or ".") below the open folder `folder_fd` with `flags`
// (and `mode`, for O_CREAT) through the kernel's confined resolution: openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_SYMLINKS, or, where the kernel lacks it, a walk of one name at a time with
// O_NOFOLLOW. Nothing on the way is a link that is followed, the last name included (a link there
// fails with ELOOP, or is itself opened with O_PATH | O_NOFOLLOW), so what is opened is the entry
// that the names, already resolved, were checked to be. The descriptor, or -1 with errno set;
// ELOOP or EXDEV say that a link stood on the way (see is_confinement_error).
int open_beneath(int folder_fd, std::string_view relative, int flags, mode_t mode = 0);
// The walk alone (exposed for tests): every name but the last entered as a folder that is not a
// link, the last opened with O_NOFOLLOW.
int open_beneath_by_walk(int folder_fd, std::string_view relative, int flags, mode_t mode = 0);

// An error of open_beneath that means the path, as resolved, no longer leads where it was checked
// to lead (a link stands on the way now).
bool is_confinement_error(int error);

// Opens for reading the regular file `relative` below `folder_fd` (see open_beneath): it is looked
// at through an O_PATH descriptor first, so that a folder or a special file is refused before it is
// opened (a FIFO would wait, a device may act), and then opened through that same descriptor, so
// that what is read is what was looked at. 0 with `file` and its `attributes`, the errno (EISDIR
// for a folder), or kNotARegularFileError.
inline constexpr int kNotARegularFileError = -1;
int open_regular_beneath(int folder_fd, std::string_view relative, UniqueFd& file, struct stat& attributes);

// The description of an error of open_regular_beneath.
std::string open_error_description(int error);

// Where an open folder lies now, with links resolved (through /proc/self/fd; without /proc, the
// canonical form of `expected`, the path it was opened by).
Result<std::string> folder_location(int folder_fd, std::string_view expected);

// Where the entry `name` of an open folder lies now, with links resolved (the entry's own too),
// found through the folder's descriptor rather than a path that a link could redirect.
Result<std::string> entry_location(int folder_fd, std::string_view folder_path, std::string_view name);

// The parent folder and the last name of an absolute path ("/a/b" gives "/a" and "b").
std::pair<std::string, std::string> split_parent(std::string_view path);

// A folder inside the assigned folder, made on demand.
struct PreparedFolder {
  // One folder this call made: the folder it was made in, and its name there.
  struct Made {
    UniqueFd parent;
    std::string name;
  };

  UniqueFd fd;                // O_PATH descriptor of the folder
  std::string path;           // its canonical path
  std::vector<Made> created;  // the folders this call made, outermost first
};

// Makes the folder `canonical_root`/`names`... with any missing ancestors. The deepest ancestor
// that exists (links followed) is canonicalised first and must lie in the assigned folder; it is
// then opened from the assigned folder with open_beneath, so that a link put on the way since
// cannot lead out, and nothing is ever made outside the folder. The rest is made one level at a
// time (mode 0777 less the umask) and each level is entered without following links. Errors are
// full message texts: "path leaves the assigned folder", or "cannot create folder: " with the
// description (an existing non-folder at the end gives "File exists", on the way "Not a
// directory").
Result<PreparedFolder> make_confined_folders(std::string_view canonical_root,
                                             std::span<const std::string> names);

// Removes the folders that make_confined_folders made, innermost first, through the folders they
// were made in (never by a path, which a link could redirect); what cannot be removed stays.
void remove_made_folders(PreparedFolder& folder);

// Replaces the regular file `name` in the folder with `content` (or creates it) without ever
// leaving it half-written: the bytes go to a temporary file beside it, are flushed to disk and
// renamed over the target. An existing file keeps its mode bits (and owner, where allowed); a new
// one gets 0666 less the umask. A link, a folder or a special file at `name` is refused, and so is
// an existing file that this user may not write.
Status save_file_atomically(int folder_fd, const std::string& name, std::string_view content);

// Creates the new file `name` (O_EXCL, so an existing entry or link is never opened) with 0666 less
// the umask and writes `content`; a failed write removes the file again.
Status create_new_file(int folder_fd, const std::string& name, std::string_view content);

// Copies the regular file at `source` (its last component not a link) to the new file `name` in
// the folder, with the source's mode bits. A failure removes what was written of the copy.
Status copy_regular_file(std::string_view source, int folder_fd, const std::string& name);

// The same from a file already open for reading, with its attributes.
Status copy_open_file(int input_fd, const struct stat& attributes, int folder_fd, const std::string& name);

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

// The same for a regular file already open for reading, with its attributes.
FileRead read_open_file(int fd, const struct stat& attributes, std::uint64_t limit);

}  // namespace tavelorn::workspace
