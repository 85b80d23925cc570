#pragma once

// Folders made on demand inside the assigned folder, and undone again.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {

inline constexpr std::string_view kCannotCreateFolder = "cannot create folder: ";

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
common::Result<PreparedFolder> make_confined_folders(std::string_view canonical_root,
                                                     std::span<const std::string> names);

// Removes the folders that make_confined_folders made, innermost first, through the folders they
// were made in (never by a path, which a link could redirect); what cannot be removed stays.
void remove_made_folders(PreparedFolder& folder);

}  // namespace tavelorn::workspace
