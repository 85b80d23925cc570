/*
 * Turns a path given relative to an assigned folder into an absolute one and refuses it when its
 * text or its links lead outside. join_workspace_path canonicalises the root and checks the text
 * alone, name by name; resolve_workspace_entry then follows links on disk and compares the outcome
 * with the root again. workspace_relative_path goes the other way, by text only, and the language
 * functions look at nothing but the last name. No state is kept between calls, so an answer
 * describes the disk only as it was during the call.
 */
#include "workspace/confinement.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "common/os_error.hpp"
#include "common/text.hpp"

namespace tavelorn::workspace {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The names of an absolute path: split on "/", empty and "." components left out.
std::vector<std::string_view> path_names(std::string_view path) {
  // The views point into `path`, which must outlive them. ".." is kept as an ordinary name, so
  // comparisons of these lists mean something only for paths already resolved.
  std::vector<std::string_view> names;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(i, end - i);
    if (!name.empty() && name != ".") names.push_back(name);
    i = end + 1;
  }
  return names;
}

std::string append_name(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // The root folder "/" already ends in a separator: with "a" it gives "/a", not "//a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

// Both separators count on every platform. "C:\x" and "\\srv\share" are absolute, while "C:x",
// "\x" and "\\srv" leave the folder. The double separator is tested before the single one, which
// would otherwise claim every such path.
PathStart classify_path_start(std::string_view relative, bool slash_after_question_mark) {
  if (relative.size() >= 2 && is_path_separator(relative[0]) && is_path_separator(relative[1])) {
    const std::string_view rest = relative.substr(2);
    // The flag matters for a bare "//?/": with it the path is absolute, without it "?" is read as
    // a server with an empty share and the path leaves.
    if (rest.size() >= 2 && rest[0] == '?' &&
        (rest[1] == '\\' || (slash_after_question_mark && rest[1] == '/')))
      return PathStart::absolute;  // \\?\...
    if (rest.size() >= 2 && rest[0] == '.' && is_path_separator(rest[1]))
      return PathStart::absolute;  // \\.\...
    std::size_t end = 0;
    while (end < rest.size() && !is_path_separator(rest[end])) ++end;
    const std::string_view server = rest.substr(0, end);
    std::string_view share;
    if (end < rest.size()) {
      share = rest.substr(end + 1);
      std::size_t share_end = 0;
      while (share_end < share.size() && !is_path_separator(share[share_end])) ++share_end;
      share = share.substr(0, share_end);
    }
    return !server.empty() && !share.empty() ? PathStart::absolute : PathStart::leaves;
  }
  if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') {
    return relative.size() >= 3 && is_path_separator(relative[2]) ? PathStart::absolute : PathStart::leaves;
  }
  if (!relative.empty() && is_path_separator(relative[0])) return PathStart::leaves;
  return PathStart::plain;
}

common::Result<std::string> canonical_path(std::string_view path) {
  // A NUL would cut the path short at the system call and name another entry.
  if (path.find('\0') != std::string_view::npos) return common::fail(common::os_error_text(EINVAL));
  const std::string text(path);
  // With a null buffer realpath allocates the result, hence free as the deleter. It fails when any
  // component is missing, so a path yet to be created cannot be passed here whole.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(text.c_str(), nullptr), &free);
  if (!resolved) return common::fail(common::os_error_text(errno));
  return std::string(resolved.get());
}

// Compares whole names, not characters: "/w/a" holds itself and "/w/a/b" but not "/w/ab". Both
// paths should be canonical, since links and ".." are not resolved here.
bool lies_within(std::string_view folder, std::string_view path) {
  const auto folder_names = path_names(folder);
  const auto names = path_names(path);
  if (folder_names.size() > names.size()) return false;
  for (std::size_t i = 0; i < folder_names.size(); ++i) {
    if (folder_names[i] != names[i]) return false;
  }
  return true;
}

common::Result<JoinedPath> join_workspace_path(std::string_view root, std::string_view relative) {
  auto canonical_root = canonical_path(root);
  if (!canonical_root) return common::fail(std::string(kFolderNotFound) + canonical_root.error());
  if (relative.empty()) return common::fail(std::string(kPathIsEmpty));
  switch (classify_path_start(relative, /*slash_after_question_mark=*/false)) {
    case PathStart::absolute:
      return common::fail(std::string(kPathMustBeRelative));
    case PathStart::leaves:
      return common::fail(std::string(kPathLeavesFolder));
    case PathStart::plain:
      break;
  }

  JoinedPath joined;
  joined.root = std::move(canonical_root).value();
  joined.path = joined.root;
  std::size_t i = 0;
  // "a//b\.\c" yields the components a, b and c; "." yields none and leaves the path at the root.
  while (i < relative.size()) {
    std::size_t end = i;
    while (end < relative.size() && !is_path_separator(relative[end])) ++end;
    const std::string_view name = relative.substr(i, end - i);
    i = end + 1;
    if (name.empty() || name == ".") continue;
    // ".." climbs out; a NUL would end the name early at the system call.
    if (name == ".." || name.find('\0') != std::string_view::npos)
      return common::fail(std::string(kPathLeavesFolder));
    joined.path = append_name(joined.path, name);
    joined.components.emplace_back(name);
  }
  return joined;
}

common::Result<std::string> resolve_workspace_path(std::string_view root, std::string_view relative) {
  auto resolved = resolve_workspace_entry(root, relative);
  if (!resolved) return resolved.failure();
  return std::move(resolved->path);
}

common::Result<ResolvedPath> resolve_workspace_entry(std::string_view root, std::string_view relative) {
  auto joined = join_workspace_path(root, relative);
  if (!joined) return joined.failure();
  // A path such as "." names the root itself, already canonical. Returning here also guarantees
  // the branch below a last component to take.
  if (joined->components.empty()) {
    // Copied before `joined` is moved from in the next statement.
    std::string path = joined->root;
    return ResolvedPath{std::move(joined).value(), std::move(path)};
  }

  std::string resolved;
  struct stat attributes;
  if (::stat(joined->path.c_str(), &attributes) == 0) {
    auto canonical = canonical_path(joined->path);
    if (!canonical) return common::fail(std::string(kCannotOpenPath) + canonical.error());
    resolved = std::move(canonical).value();
  } else {
    // Absent (a link whose target is missing counts as absent): the canonical parent and the name.
    std::string parent = joined->root;
    // Stops before the last component: a, b, c gives root/a/b, and a single component gives the
    // root. That parent must exist, so only the last name may be new.
    for (std::size_t k = 0; k + 1 < joined->components.size(); ++k) {
      parent = append_name(parent, joined->components[k]);
    }
    auto canonical_parent = canonical_path(parent);
    if (!canonical_parent) return common::fail(std::string(kFolderNotFound) + canonical_parent.error());
    resolved = append_name(canonical_parent.value(), joined->components.back());
  }
  // The text check in join_workspace_path cannot see links: a link inside the root that points to
  // /etc passes there and is caught only here.
  if (!lies_within(joined->root, resolved)) return common::fail(std::string(kPathLeavesFolder));
  return ResolvedPath{std::move(joined).value(), std::move(resolved)};
}

// Root "/w" and path "/w/a/b.txt" give "a/b.txt"; the root itself gives an empty string. Neither
// path is looked up on disk, so both must be in the same resolved form.
common::Result<std::string> workspace_relative_path(std::string_view root, std::string_view path) {
  const auto root_names = path_names(root);
  const auto names = path_names(path);
  if (root_names.size() > names.size()) return common::fail(std::string(kPathLeavesFolder));
  for (std::size_t i = 0; i < root_names.size(); ++i) {
    if (root_names[i] != names[i]) return common::fail(std::string(kPathLeavesFolder));
  }
  std::string relative;
  for (std::size_t i = root_names.size(); i < names.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += common::to_utf8_lossy(names[i]);
  }
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return relative;
}

std::optional<std::string> language_for_name(std::string_view name) {
  if (name == "..") return std::nullopt;
  // The last dot counts, so "a.java.py" is python; a name whose only dot comes first, such as
  // ".py", has no extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() != 2 && extension.size() != 4) return std::nullopt;
  const std::string lower = common::to_ascii_lower(extension);
  if (lower == "py") return "python";
  if (lower == "java") return "java";
  return std::nullopt;
}

std::optional<std::string> language_for_path(std::string_view path) {
  // The last component, skipping trailing separators and "." components.
  std::size_t end = path.size();
  // For "a/b.py/./" the passes see an empty name, then ".", then "b.py", which decides. A path of
  // separators and dots alone brings `end` to 0 and gives no language.
  while (end > 0) {
    std::size_t begin = end;
    while (begin > 0 && !is_path_separator(path[begin - 1])) --begin;
    const std::string_view name = path.substr(begin, end - begin);
    if (!name.empty() && name != ".") return language_for_name(name);
    end = begin > 0 ? begin - 1 : 0;
  }
  return std::nullopt;
}

}  // namespace tavelorn::workspace
