// Folders made on demand inside the assigned folder, and undone again.

#include "workspace/confined_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "common/os_error.hpp"
#include "workspace/confinement.hpp"
#include "workspace/open_beneath.hpp"

namespace tavelorn::workspace {

common::Result<PreparedFolder> make_confined_folders(std::string_view canonical_root,
                                                     std::span<const std::string> names) {
  auto path_of = [&](std::size_t count) {
    std::string path(canonical_root);
    for (std::size_t i = 0; i < count; ++i) path = append_name(path, names[i]);
    return path;
  };
  auto cannot_create = [](int error) {
    return common::fail(std::string(kCannotCreateFolder) + common::os_error_text(error));
  };

  // The deepest ancestor that exists, links followed.
  std::size_t existing = names.size();
  struct stat attributes;
  while (!stat_path(path_of(existing), attributes)) {
    if (existing == 0) return cannot_create(errno);
    --existing;
  }
  auto ancestor = canonical_path(path_of(existing));
  if (!ancestor) return common::fail(std::string(kCannotCreateFolder) + ancestor.error());
  if (!lies_within(canonical_root, ancestor.value())) return common::fail(std::string(kPathLeavesFolder));
  if (!S_ISDIR(attributes.st_mode)) return cannot_create(existing == names.size() ? EEXIST : ENOTDIR);

  PreparedFolder out;
  auto root = open_assigned_folder(canonical_root);
  if (!root) return common::fail(std::string(kCannotCreateFolder) + root.error());
  // The ancestor as resolved a moment ago, reached again from the assigned folder without
  // following a link: one put on the way since is refused rather than followed out.
  out.fd.reset(
      open_beneath(root->get(), relative_below(canonical_root, ancestor.value()), O_PATH | O_DIRECTORY));
  if (!out.fd.valid()) {
    if (is_confinement_error(errno)) return common::fail(std::string(kPathLeavesFolder));
    return cannot_create(errno);
  }
  out.path = std::move(ancestor).value();

  for (std::size_t i = existing; i < names.size(); ++i) {
    const char* name = names[i].c_str();
    const std::string path = append_name(out.path, names[i]);
    if (::mkdirat(out.fd.get(), name, 0777) == 0) {
      UniqueFd parent(::fcntl(out.fd.get(), F_DUPFD_CLOEXEC, 3));
      if (!parent.valid()) return cannot_create(errno);
      out.created.push_back(PreparedFolder::Made{std::move(parent), names[i]});
    } else if (errno != EEXIST) {
      return cannot_create(errno);
    }
    // Entered without following links: a link put here meanwhile is refused, not followed.
    UniqueFd next(::openat(out.fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return cannot_create(errno);
    out.fd = std::move(next);
    out.path = path;
  }
  return out;
}

void remove_made_folders(PreparedFolder& folder) {
  for (auto made = folder.created.rbegin(); made != folder.created.rend(); ++made) {
    ::unlinkat(made->parent.get(), made->name.c_str(), AT_REMOVEDIR);
  }
  folder.created.clear();
}

}  // namespace tavelorn::workspace
