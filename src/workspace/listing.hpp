#pragma once

// The flat listing of the assigned folder that the explorer builds its tree from.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "workspace/file_writes.hpp"
#include "workspace/records.hpp"

namespace tavelorn::workspace {

inline constexpr std::string_view kNotAFolder = "that path is not a folder";
inline constexpr std::string_view kCannotReadFolder = "cannot read folder: ";

// The walk lists entries of up to this many components; a folder at this depth is listed but
// not read.
inline constexpr int kMaxListingDepth = 7;

// Folders that are neither listed nor entered: a name beginning with "." or exactly "venv",
// "target", "__pycache__" or "node_modules" (exact bytes, case counts). Applies to folders only.
bool is_ignored_folder_name(std::string_view name) noexcept;

// Every file and folder below `root` down to kMaxListingDepth components, links and ignored
// folders left out, sorted bytewise by `relative`. Entries whose relative path would not name them
// exactly are left out as well: a name holding a "\" (a separator in relative paths) or one that
// is not UTF-8, and the temporary files of saves (file_writes.hpp), of which those left behind by a
// save that ended (unchanged for `stale_save_age`) are removed on the way. Any folder that cannot be
// read fails the whole listing ("cannot read folder: " and the description).
common::Result<std::vector<LocalEntry>> list_local_code_files(
    std::string_view root, std::chrono::nanoseconds stale_save_age = kStaleSaveAge);

// The same listing as the command's reply: JSON text exactly as the records above would be
// written, made straight from what the walk found.
common::Result<std::string> list_local_code_files_json(std::string_view root);

// How long after its last change a file's change stamp is not relied on: a second change within
// one tick of the file system's clock can leave every field of the stamp as it was.
inline constexpr std::chrono::nanoseconds kFileStampSettle = std::chrono::seconds(2);

// What the page can tell a file's change by without reading it: its identity, size, mode and
// times, as text; "-" when the path names nothing that can be found (or leaves the folder), and the
// empty text while the file changed less than `settle` ago (its content must be looked at).
std::string file_change_stamp(std::string_view root, std::string_view relative,
                              std::chrono::nanoseconds settle = kFileStampSettle);

// The same listing in columns, with its stamp (a fingerprint of the columns' text):
//   {"stamp":…,"relative":[…],"kinds":"…"}
// with one letter of `kinds` for each relative path (d: folder, p: Python file, j: Java file, f: any
// other file). When the stamp is `known` (the caller already holds this listing) the answer is
// {"stamp":…} alone. The stamp is 16 hexadecimal digits. Given `files` (relative paths of files the
// caller shows), the answer also holds "files": each path with its file_change_stamp, null where
// that is empty.
common::Result<std::string> stamped_local_listing_json(
    std::string_view root, std::string_view known,
    const std::optional<std::vector<std::string>>& files = std::nullopt,
    std::chrono::nanoseconds settle = kFileStampSettle);

}  // namespace tavelorn::workspace
