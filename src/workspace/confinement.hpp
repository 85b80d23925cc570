#pragma once

// Keeping every file command inside the assigned folder.
//
// The page names entries by the assigned folder (`root`, an absolute path) and a relative path
// below it. Relative paths use "/" or "\" as separators; "." components and a trailing separator
// are ignored; an empty path, an absolute one, or one with a ".." component is refused. Nothing is
// cached: the assigned folder is canonicalised (realpath) anew on every call, and nothing here
// changes anything on disk.
//
// These functions are shared by the file commands, the runner, the terminal and the completion
// service; they keep no state, take no locks and may run on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tavelorn::workspace {

// The message texts of confinement, exactly as the page shows them.
inline constexpr std::string_view kFolderNotFound = "folder not found: ";
inline constexpr std::string_view kPathIsEmpty = "path is empty";
inline constexpr std::string_view kPathMustBeRelative = "path must be relative to the assigned folder";
inline constexpr std::string_view kPathLeavesFolder = "path leaves the assigned folder";
inline constexpr std::string_view kCannotOpenPath = "cannot open path: ";
inline constexpr std::string_view kPathHasNoParent = "path has no parent";
inline constexpr std::string_view kPathHasNoName = "path has no name";

// True for "/" and "\", the separators of the relative paths the page sends.
bool is_path_separator(char c);

// How a relative path begins, read the way the page's own platform conventions read it: a drive
// letter with a colon, a "\\server\share", "\\?\" or "\\.\" form, or a leading separator.
// Absolute forms (a prefix with a root) and forms that only leave are told apart. After "\\?" only
// "\" makes the verbatim form, unless `slash_after_question_mark` accepts "/" there too (as export
// paths are read); otherwise "\\?/" is read as a server named "?".
enum class PathStart { plain, absolute, leaves };
PathStart classify_path_start(std::string_view relative, bool slash_after_question_mark);

// The absolute path with every link resolved (realpath). The error is the description alone
// ("No such file or directory (os error 2)").
common::Result<std::string> canonical_path(std::string_view path);

// True when `path` lies in `folder` (or is it), comparing "/"-separated components byte for byte.
// Both are expected to be canonical.
bool lies_within(std::string_view folder, std::string_view path);

// A relative path joined lexically to the canonical assigned folder.
struct JoinedPath {
  std::string root;                     // the canonical assigned folder
  std::string path;                     // root followed by the components; nothing on disk looked at
  std::vector<std::string> components;  // the relative path's components, "." left out
};

// Canonicalises `root` ("folder not found: "), then checks `relative` lexically ("path is empty",
// "path must be relative to the assigned folder", "path leaves the assigned folder") and joins it.
// A relative path of "." components only gives the root itself, with no components.
common::Result<JoinedPath> join_workspace_path(std::string_view root, std::string_view relative);

// An existing entry, or a new one under an existing folder, with links resolved and confined to
// the assigned folder. For an existing entry (links followed) its canonical path; for an absent
// one the canonical parent followed by the entry's name. The result always lies in the canonical
// root and may be the root itself. Callers test existence and kind themselves.
common::Result<std::string> resolve_workspace_path(std::string_view root, std::string_view relative);

// resolve_workspace_path together with the joined path it started from.
struct ResolvedPath {
  JoinedPath joined;
  std::string path;
};
common::Result<ResolvedPath> resolve_workspace_entry(std::string_view root, std::string_view relative);

// The "/"-separated relative text of `path` below the canonical `root` ("" for the root itself).
// Bytes that are not UTF-8 become U+FFFD, and a "\" inside a name becomes "/".
common::Result<std::string> workspace_relative_path(std::string_view root, std::string_view path);

// "python" for a last component with extension "py", "java" for "java" (ASCII case ignored),
// otherwise none. Looks only at the text.
std::optional<std::string> language_for_path(std::string_view path);

// The same rule for one name, without splitting.
std::optional<std::string> language_for_name(std::string_view name);

}  // namespace tavelorn::workspace
