#include "workspace/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "workspace/confined_folders.hpp"
#include "workspace/confinement.hpp"
#include "workspace/file_reads.hpp"
#include "workspace/file_writes.hpp"
#include "workspace/fs_ops.hpp"
#include "workspace/open_beneath.hpp"
#include "workspace/remove_tree.hpp"

namespace tavelorn::workspace {
namespace {

common::Failure with(std::string_view message, std::string_view description) {
  return common::fail(std::string(message).append(description));
}

common::Failure with_os(std::string_view message, int error) {
  return with(message, common::os_error_text(error));
}

// Any entry at the path, a link whose target is missing included.
bool entry_exists(const std::string& path) {
  struct stat attributes;
  return lstat_path(path, attributes);
}

// The names of `path` below the canonical root (both canonical, `path` inside `root`).
std::vector<std::string> names_below(std::string_view root, std::string_view path) {
  std::vector<std::string> names;
  if (!lies_within(root, path)) return names;
  std::string_view rest = path.substr(std::min(root.size(), path.size()));
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find('/'), rest.size());
    if (end > 0) names.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return names;
}

// The folder that holds the canonical `path` (which lies in the canonical `root`, and is not the
// root itself) and the entry's name in it, the folder opened from the assigned folder's
// descriptor without following a link: a link put on the way since the path was resolved is
// refused with "path leaves the assigned folder"; any other failure is `message` with the
// description.
struct EntryFolder {
  UniqueFd fd;
  std::string name;
};
common::Result<EntryFolder> open_entry_folder(std::string_view root, std::string_view path,
                                              std::string_view message) {
  auto root_fd = open_assigned_folder(root);
  if (!root_fd) return with(message, root_fd.error());
  auto [parent, name] = split_parent(path);
  EntryFolder folder{
      UniqueFd(open_beneath(root_fd->get(), relative_below(root, parent), O_PATH | O_DIRECTORY)),
      std::move(name)};
  if (!folder.fd.valid()) {
    if (is_confinement_error(errno)) return common::fail(std::string(kPathLeavesFolder));
    return with_os(message, errno);
  }
  return folder;
}

// Opens the regular file at the canonical `path` for reading, from the assigned folder's
// descriptor (see open_regular_beneath); failures are `message` with the description, or "path
// leaves the assigned folder" when a link now stands on the way.
common::Result<UniqueFd> open_file_for_reading(std::string_view root, std::string_view path,
                                               std::string_view message, struct stat& attributes) {
  auto root_fd = open_assigned_folder(root);
  if (!root_fd) return with(message, root_fd.error());
  UniqueFd file;
  if (const int error = open_regular_beneath(root_fd->get(), relative_below(root, path), file, attributes)) {
    if (is_confinement_error(error)) return common::fail(std::string(kPathLeavesFolder));
    return with(message, open_error_description(error));
  }
  return file;
}

// Makes the destination's parent folder, then checks where that folder really lies.
// ("cannot create folder: ", "folder not found: ", "path leaves the assigned folder")
common::Result<PreparedFolder> place_destination(const JoinedPath& destination) {
  const std::span<const std::string> parent_names(destination.components.data(),
                                                  destination.components.size() - 1);
  auto prepared = make_confined_folders(destination.root, parent_names);
  if (!prepared) return prepared.failure();
  auto location = folder_location(prepared->fd.get(), prepared->path);
  if (!location) return with(kFolderNotFound, location.error());
  if (!lies_within(destination.root, location.value())) return common::fail(std::string(kPathLeavesFolder));
  prepared->path = std::move(location).value();
  return prepared;
}

}  // namespace

common::Result<std::string> read_local_file(std::string_view root, std::string_view relative) {
  auto resolved = resolve_workspace_entry(root, relative);
  if (!resolved) return resolved.failure();
  struct stat attributes;
  if (!stat_path(resolved->path, attributes)) return with_os(kCannotReadFile, errno);
  if (static_cast<std::uint64_t>(attributes.st_size) > kMaxEditorFileBytes)
    return common::fail(std::string(kFileTooLarge));

  auto file = open_file_for_reading(resolved->joined.root, resolved->path, kCannotReadFile, attributes);
  if (!file) return file.failure();
  FileRead read = read_open_file(file->get(), attributes, kMaxEditorFileBytes);
  switch (read.outcome) {
    case FileRead::Outcome::too_large:
      return common::fail(std::string(kFileTooLarge));
    case FileRead::Outcome::failed:
      return with(kCannotReadFile, read.error);
    case FileRead::Outcome::ok:
      break;
  }
  if (!common::is_valid_utf8(read.bytes)) return common::fail(std::string(kFileNotText));
  return std::move(read.bytes);
}

common::Status write_local_file(std::string_view root, std::string_view relative, std::string_view content,
                                const std::optional<std::string>& expected) {
  auto resolved = resolve_workspace_entry(root, relative);
  if (!resolved) return resolved.failure();
  const std::string& canonical_root = resolved->joined.root;
  if (resolved->path == canonical_root) return with_os(kCannotSaveFile, EISDIR);

  // The folder exists (it was just resolved); it is made again only if it vanished since.
  auto [parent, name] = split_parent(resolved->path);
  const auto names = names_below(canonical_root, parent);
  auto folder = make_confined_folders(canonical_root, names);
  if (!folder) return folder.failure();
  // First, so that the room a save left behind takes is there for this one.
  remove_stale_save_temporaries(folder->fd.get());
  std::optional<SaveCondition> condition;
  if (expected) condition = SaveCondition{*expected, {}, {}};
  if (auto saved = save_file_atomically(folder->fd.get(), name, content, condition ? &*condition : nullptr);
      !saved) {
    if (saved.error() == kChangedOnDisk) return saved.failure();
    return with(kCannotSaveFile, saved.error());
  }
  return {};
}

common::Status create_local_file(const CreateLocalFileRequest& request) {
  auto joined = join_workspace_path(request.root, request.relative);
  if (!joined) return joined.failure();
  // Links count whether or not their target exists: a new file is never made through one.
  if (joined->components.empty() || entry_exists(joined->path)) return common::fail(std::string(kFileExists));

  auto folder = place_destination(joined.value());
  if (!folder) return folder.failure();
  if (auto created = create_new_file(folder->fd.get(), joined->components.back(), request.content);
      !created) {
    return with(kCannotCreateFile, created.error());
  }
  return {};
}

common::Status create_local_dir(std::string_view root, std::string_view relative) {
  auto joined = join_workspace_path(root, relative);
  if (!joined) return joined.failure();
  auto folder = make_confined_folders(joined->root, joined->components);
  if (!folder) return folder.failure();
  auto location = folder_location(folder->fd.get(), folder->path);
  if (!location) return with(kCannotCreateFolder, location.error());
  if (!lies_within(joined->root, location.value())) {
    // Something on the way was swapped for a link meanwhile: take back only what this call made.
    remove_made_folders(folder.value());
    return common::fail(std::string(kPathLeavesFolder));
  }
  return {};
}

common::Status rename_local_entry(const RenameLocalRequest& request) {
  auto source = resolve_workspace_entry(request.root, request.from_relative);
  if (!source) return source.failure();
  auto destination = join_workspace_path(request.root, request.to_relative);
  if (!destination) return destination.failure();
  if (destination->components.empty() || entry_exists(destination->path))
    return common::fail(std::string(kEntryExists));
  struct stat attributes;
  if (!stat_path(source->path, attributes)) return common::fail(std::string(kPathNotFound));

  auto folder = place_destination(destination.value());
  if (!folder) return folder.failure();
  const std::string& name = destination->components.back();
  // The assigned folder itself cannot move into itself.
  if (source->path == source->joined.root) return with_os(kCannotRename, EINVAL);
  auto from = open_entry_folder(source->joined.root, source->path, kCannotRename);
  if (!from) return from.failure();
  if (const int error =
          rename_without_replacing(from->fd.get(), from->name.c_str(), folder->fd.get(), name.c_str())) {
    return with_os(kCannotRename, error);
  }
  auto moved = entry_location(folder->fd.get(), folder->path, name);
  if (!moved) return with(kCannotRename, moved.error());
  if (!lies_within(destination->root, moved.value())) {
    [[maybe_unused]] const int ignored =
        rename_without_replacing(folder->fd.get(), name.c_str(), from->fd.get(), from->name.c_str());
    return common::fail(std::string(kPathLeavesFolder));
  }
  return {};
}

common::Status copy_local_file(const CopyLocalFileRequest& request) {
  auto source = resolve_workspace_entry(request.root, request.from_relative);
  if (!source) return source.failure();
  auto destination = join_workspace_path(request.root, request.to_relative);
  if (!destination) return destination.failure();
  struct stat attributes;
  if (!stat_path(source->path, attributes) || !S_ISREG(attributes.st_mode)) {
    return common::fail(std::string(kOnlyFilesCopied));
  }
  if (destination->components.empty() || entry_exists(destination->path))
    return common::fail(std::string(kFileExists));

  auto folder = place_destination(destination.value());
  if (!folder) return folder.failure();
  auto input = open_file_for_reading(source->joined.root, source->path, kCannotCopyFile, attributes);
  if (!input) return input.failure();
  if (auto copied =
          copy_open_file(input->get(), attributes, folder->fd.get(), destination->components.back());
      !copied) {
    return with(kCannotCopyFile, copied.error());
  }
  return {};
}

common::Status delete_local_entry(const LocalPathRequest& request) {
  auto resolved = resolve_workspace_entry(request.root, request.relative);
  if (!resolved) return resolved.failure();
  const JoinedPath& joined = resolved->joined;
  struct stat target;
  const bool target_exists = stat_path(resolved->path, target);
  const bool is_folder = target_exists && S_ISDIR(target.st_mode);
  const std::string_view cannot_delete = is_folder ? kCannotDeleteFolder : kCannotDeleteFile;

  // A path whose last name is a link deletes the link, never what it points to.
  if (!joined.components.empty() && target_exists) {
    auto [lexical_parent, name] = split_parent(joined.path);
    auto parent = canonical_path(lexical_parent);
    if (parent && lies_within(joined.root, parent.value())) {
      auto folder = open_entry_folder(joined.root, parent.value() + (parent.value() == "/" ? "" : "/") + name,
                                      cannot_delete);
      if (!folder) return folder.failure();
      struct stat own;
      if (::fstatat(folder->fd.get(), folder->name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(own.st_mode)) {
        if (::unlinkat(folder->fd.get(), folder->name.c_str(), 0) != 0) return with_os(cannot_delete, errno);
        return {};
      }
    }
  }

  if (!target_exists) return common::fail(std::string(kPathNotFound));
  if (resolved->path == joined.root) return common::fail(std::string(kCannotDeleteAssignedFolder));
  auto folder = open_entry_folder(joined.root, resolved->path, cannot_delete);
  if (!folder) return folder.failure();
  if (is_folder) {
    if (auto removed = remove_tree(folder->fd.get(), folder->name); !removed)
      return with(kCannotDeleteFolder, removed.error());
    return {};
  }
  if (::unlinkat(folder->fd.get(), folder->name.c_str(), 0) != 0) return with_os(kCannotDeleteFile, errno);
  return {};
}

}  // namespace tavelorn::workspace
