#pragma once

// Reading dropped projects: the folders and the Python and Java sources of items dropped onto an
// online workspace, read into memory as one flat list (nothing is written anywhere).

#include <string>
#include <vector>

#include "common/result.hpp"
#include "workspace/records.hpp"

namespace tavelorn::workspace {

// Entries have at most this many components: a folder at this depth is listed and read, but
// nothing in it is listed.
inline constexpr int kMaxDroppedProjectDepth = 7;

inline constexpr std::string_view kCannotReadDroppedItem = "cannot read dropped item: ";
inline constexpr std::string_view kNotValidUtf8 = "stream did not contain valid UTF-8";

// Each dropped item in order, each folder before its content, in enumeration order within a
// folder. Links, ignored folders (the dropped item included) and files that are not Python or
// Java are left out; special files are never opened. Fails when nothing was collected.
common::Result<std::vector<ExternalProjectEntry>> read_external_project_entries(
    const std::vector<std::string>& sources);

}  // namespace tavelorn::workspace
