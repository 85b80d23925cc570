#pragma once

// Removal of a whole folder tree that never follows a link and never leaves its file system.

#include <string>

#include "common/result.hpp"

namespace tavelorn::workspace {

// Removes the folder `name` in the folder `parent_fd` with everything in it. Links inside are
// removed themselves and never followed; folders on another file system are not entered (the
// removal fails with "Invalid cross-device link"). A folder inside the tree that refuses the
// removal of its entries, or cannot be read, is given owner rwx and tried once more.
common::Status remove_tree(int parent_fd, const std::string& name);

}  // namespace tavelorn::workspace
