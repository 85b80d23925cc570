#pragma once

// Temporary folders: one private base per user, and the product's folders inside it.
//
// The base is $XDG_RUNTIME_DIR/tavelorn when that variable names an existing absolute folder of
// this user, else /tmp/tavelorn-<uid>. It is created with mode 0700 and checked on every use: it
// must be a real folder (not a link) owned by this user that no one else may enter. A base that
// fails the check is never used, so another user cannot plant or read our run folders.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavelorn::common {

// A folder path, or why there is none. `error` is empty on success; an operating-system failure
// reads strerror + " (os error N)".
struct TempPath {
  std::string path;
  std::string error;

  bool ok() const { return error.empty(); }
};

// The private base, created when missing, checked every time.
TempPath temp_base();
// The same with the environment spelled out: `runtime_dir` is $XDG_RUNTIME_DIR (empty when
// unset), `fallback_root` the folder that holds "tavelorn-<uid>" otherwise.
TempPath temp_base_in(std::string_view runtime_dir, std::string_view fallback_root, uid_t uid);

// A fresh folder named `prefix` and six random ASCII letters and digits, mode 0700, inside `base`
// (or the private base when `base` is empty). Never reuses an existing entry.
TempPath make_unique_folder(std::string_view prefix, std::string_view base = {});

// A folder with a fixed name inside `base` (the private base when `base` is empty), such as
// "tavelorn-run", created when missing and checked like the base itself.
TempPath ensure_private_folder(std::string_view name, std::string_view base = {});

// The names in the open folder `folder` ("." and ".." left out), read through a descriptor of its own so
// that `folder`'s position is untouched. Returns 0 or an errno.
int folder_names(int folder, std::vector<std::string>& names);

// Removes a file or a folder tree. Links are removed, never followed; folders on another file
// system (mount points) are not entered. Returns 0, or the errno of the first failure (the walk
// goes on past it). A path that does not exist counts as removed.
int remove_tree(const std::string& path);

}  // namespace tavelorn::common
