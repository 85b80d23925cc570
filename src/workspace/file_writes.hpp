#pragma once

// Files written, created, copied and renamed without ever leaving a half-made file or replacing an entry.

#include <sys/stat.h>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tavelorn::workspace {

// The failure of a save that would replace a change another program made.
inline constexpr std::string_view kChangedOnDisk = "the file was changed on disk by another program";

// What a save may replace: the file as the caller last saw it, by the SHA-256 of its bytes (64
// lower-case hexadecimal digits), or a file that holds the new content already, or none at all.
struct SaveCondition {
  std::string sha256;
  // Run once the temporary file is complete, just before the file is looked at, and right after
  // that look, before the new content takes its place (for tests: another program's write at the
  // worst moments).
  std::function<void()> before_check;
  std::function<void()> after_check;
};

// Replaces the regular file `name` in the folder with `content` (or creates it) without ever
// leaving it half-written: the bytes go to a temporary file beside it, are flushed to disk and
// renamed over the target. An existing file keeps its mode bits (and owner, where allowed); a new
// one gets 0666 less the umask. A link, a folder or a special file at `name` is refused, and so is
// an existing file that this user may not write. With a condition, the file is looked at once the
// new content is ready to take its place, right before the rename, and what the new content
// replaced is looked at once more as it is swapped out: anything else than what the condition
// allows fails the save with kChangedOnDisk and leaves (or puts back) the file as it was.
common::Status save_file_atomically(int folder_fd, const std::string& name, std::string_view content,
                                    const SaveCondition* condition = nullptr);

// A save writes its new content to a temporary file beside the target, named ".tavelorn-save-" and
// six letters and digits, and holds a lock on it (flock) until it has taken its place or is removed.
bool is_save_temporary_name(std::string_view name) noexcept;

// How long a save's temporary file must have been left unchanged (content and entry) before it counts
// as left behind by a save that ended before it could remove it (the program killed, the computer
// stopped).
inline constexpr std::chrono::nanoseconds kStaleSaveAge = std::chrono::minutes(10);

// Removes the entry `name` of the folder when it is a save's temporary file left behind: a regular
// file (a link is never followed nor removed) of this user, with a save's temporary name, unchanged
// for at least `age` and locked by no save. Anything else stays; a failure leaves it as it was.
void remove_stale_save_temporary(int folder_fd, const char* name,
                                 std::chrono::nanoseconds age = kStaleSaveAge);

// The same for every entry of the folder (not below it).
void remove_stale_save_temporaries(int folder_fd, std::chrono::nanoseconds age = kStaleSaveAge);

// The SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Creates the new file `name` (O_EXCL, so an existing entry or link is never opened) with 0666 less
// the umask and writes `content`; a failed write removes the file again.
common::Status create_new_file(int folder_fd, const std::string& name, std::string_view content);

// Copies the regular file at `source` (its last component not a link) to the new file `name` in
// the folder, with the source's mode bits. A failure removes what was written of the copy.
common::Status copy_regular_file(std::string_view source, int folder_fd, const std::string& name);

// The same from a file already open for reading, with its attributes.
common::Status copy_open_file(int input_fd, const struct stat& attributes, int folder_fd,
                              const std::string& name);

// Renames without ever replacing an entry at the destination (renameat2 RENAME_NOREPLACE); on a
// file system that refuses that flag, checks that the destination is absent and renames. Returns
// 0 or the errno (EEXIST when the destination exists).
int rename_without_replacing(int from_fd, const char* from, int to_fd, const char* to);
// The fallback alone (exposed for tests).
int rename_checked_fallback(int from_fd, const char* from, int to_fd, const char* to);

}  // namespace tavelorn::workspace
