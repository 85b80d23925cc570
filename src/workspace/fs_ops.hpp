#pragma once

// File descriptors and the plain reads, writes and lookups made through them; every descriptor is
// O_CLOEXEC. The other primitives of the file commands, each in its own header, build on these:
// confined opening (open_beneath.hpp), folders made on demand (confined_folders.hpp), file
// writes (file_writes.hpp), tree removal (remove_tree.hpp) and file reads (file_reads.hpp).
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
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace tavelorn::workspace {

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
common::Result<UniqueFd> open_folder(std::string_view path);

// The assigned folder by its canonical path, as an O_PATH descriptor for open_beneath.
common::Result<UniqueFd> open_assigned_folder(std::string_view canonical_root);

// The parent folder and the last name of an absolute path ("/a/b" gives "/a" and "b").
std::pair<std::string, std::string> split_parent(std::string_view path);

// The failure of an operating-system error code, described alone.
common::Failure os_failure(int error);

// Whether a path or name holds a NUL byte, which no system call can take.
bool has_nul(std::string_view text);

// `folder` and `name` joined with one "/".
std::string append_name(std::string_view folder, std::string_view name);

}  // namespace tavelorn::workspace
