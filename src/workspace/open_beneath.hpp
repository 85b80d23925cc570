#pragma once

// Confined opening below an open folder, and where an open folder or entry lies now.

#include <sys/stat.h>
#include <sys/types.h>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {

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
common::Result<std::string> folder_location(int folder_fd, std::string_view expected);

// Where the entry `name` of an open folder lies now, with links resolved (the entry's own too),
// found through the folder's descriptor rather than a path that a link could redirect.
common::Result<std::string> entry_location(int folder_fd, std::string_view folder_path,
                                           std::string_view name);

}  // namespace tavelorn::workspace
