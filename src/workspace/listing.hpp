#pragma once

// The flat listing of the assigned folder that the explorer builds its tree from.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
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
// folders left out, sorted bytewise by `relative`. Any folder that cannot be read fails the whole
// listing ("cannot read folder: " and the description).
common::Result<std::vector<LocalEntry>> list_local_code_files(std::string_view root);

// The same listing as the command's reply: JSON text exactly as the records above would be
// written, made straight from what the walk found.
common::Result<std::string> list_local_code_files_json(std::string_view root);

// The same listing in columns, with its stamp (a fingerprint of the columns' text):
//   {"stamp":…,"relative":[…],"kinds":"…","names":{…}}
// with one letter of `kinds` for each relative path (d: folder, p: Python file, j: Java file, f: any
// other file) and, under its index in `names`, each name that is not the last component of its
// relative path (a name holding a backslash). When the stamp is `known` (the caller already holds
// this listing) the answer is {"stamp":…} alone. The stamp is 16 hexadecimal digits.
common::Result<std::string> stamped_local_listing_json(std::string_view root, std::string_view known);

}  // namespace tavelorn::workspace
