#include "workspace/import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "workspace/confinement.hpp"
#include "workspace/fs_ops.hpp"
#include "workspace/handoff.hpp"
#include "workspace/listing.hpp"
#include "workspace/open_beneath.hpp"

namespace tavelorn::workspace {
namespace {

common::Failure with_os(std::string_view message, int error) {
  return common::fail(std::string(message) + common::os_error_text(error));
}

common::Failure already_exists(std::string_view name) {
  return common::fail(common::to_utf8_lossy(name) + " already exists");
}

// Any entry with that name in the folder, a link whose target is missing included: such a name
// is taken, since nothing is ever written through a link.
bool name_taken(int folder_fd, const std::string& name) {
  struct stat attributes;
  return ::fstatat(folder_fd, name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) == 0;
}

// Returned by copy_file_at for a source that is not (or no longer) a regular file.
constexpr int kSourceNotRegular = -1;

// Copies the regular file `source_name` of `source_folder` (AT_FDCWD with a path for a dropped
// file) to the new file `name` of `folder_fd`, with the source's permission bits. The copy is
// created exclusively and never through a link; a failure removes what was written of it.
// Returns 0, an errno (EEXIST when the name is taken), or kSourceNotRegular.
int copy_file_at(int source_folder, const char* source_name, int folder_fd, const std::string& name) {
  UniqueFd input(::openat(source_folder, source_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!input.valid()) return errno == ELOOP ? kSourceNotRegular : errno;
  struct stat attributes;
  if (::fstat(input.get(), &attributes) != 0) return errno;
  if (!S_ISREG(attributes.st_mode)) return kSourceNotRegular;

  UniqueFd output(
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!output.valid()) return errno;
  auto abandon = [&](int error) {
    output.reset();
    ::unlinkat(folder_fd, name.c_str(), 0);
    return error;
  };

  if (const int error = copy_contents(input.get(), output.get())) return abandon(error);
  if (::fchmod(output.get(), attributes.st_mode & 0777) != 0) return abandon(errno);
  if (const int error = close_checked(output)) return abandon(error);
  return 0;
}

common::Status copy_failure(int error, std::string_view name) {
  if (error == EEXIST) return already_exists(name);
  if (error == kSourceNotRegular)
    return common::fail(std::string(kCannotImportFile).append(kNotARegularFile));
  return with_os(kCannotImportFile, error);
}

// Makes (or finds) the folder `name` in `parent_fd` and opens it without following a link.
common::Result<UniqueFd> make_target_folder(int parent_fd, const std::string& name, std::uint64_t& count) {
  if (::mkdirat(parent_fd, name.c_str(), 0777) == 0) {
    ++count;
  } else if (errno != EEXIST) {
    return with_os(kCannotCreateDestinationFolder, errno);
  }
  UniqueFd folder(::openat(parent_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return with_os(kCannotCreateDestinationFolder, errno);
  return folder;
}

// A folder being copied: the source open for reading, the copy, and what is left to do.
struct Frame {
  UniqueFd source;
  UniqueFd target;
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
};

common::Result<Frame> enter_folder(int source_parent, const char* source_name, int target_parent,
                                   const std::string& target_name, std::uint64_t& count) {
  auto target = make_target_folder(target_parent, target_name, count);
  if (!target) return target.failure();
  Frame frame;
  frame.target = std::move(target).value();
  frame.source.reset(::openat(source_parent, source_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!frame.source.valid() || !read_folder_entries(frame.source.get(), frame.entries)) {
    return with_os(kCannotReadDroppedFolder, errno);
  }
  return frame;
}

// Copies a dropped folder's tree; a loop over an explicit stack, so that no depth of tree can
// exhaust the thread's stack. Links, ignored folders and special files are left out.
common::Status copy_dropped_folder(const std::string& source, int destination_fd,
                                   const std::string& target_name, std::uint64_t& count) {
  std::vector<Frame> stack;
  auto top = enter_folder(AT_FDCWD, source.c_str(), destination_fd, target_name, count);
  if (!top) return top.failure();
  stack.push_back(std::move(top).value());

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const FolderEntry& entry = frame.entries[frame.next++];
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      // Only file systems that do not record the kind in the folder are asked.
      struct stat attributes;
      if (::fstatat(frame.source.get(), entry.name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the folder was read
        return with_os(kCannotReadDroppedFolder, errno);
      }
      type = S_ISLNK(attributes.st_mode)   ? DT_LNK
             : S_ISDIR(attributes.st_mode) ? DT_DIR
             : S_ISREG(attributes.st_mode) ? DT_REG
                                           : DT_FIFO;
    }
    if (type == DT_DIR) {
      if (is_ignored_folder_name(entry.name)) continue;
      auto child =
          enter_folder(frame.source.get(), entry.name.c_str(), frame.target.get(), entry.name, count);
      if (!child) return child.failure();
      stack.push_back(std::move(child).value());  // `frame` is not used past this point
    } else if (type == DT_REG) {
      if (const int error =
              copy_file_at(frame.source.get(), entry.name.c_str(), frame.target.get(), entry.name)) {
        return copy_failure(error, entry.name);
      }
      ++count;
    }
    // Links and special files are left out.
  }
  return {};
}

}  // namespace

std::string numbered_copy_name(std::string_view name, std::uint64_t number) {
  const std::string mark = "_copy(" + std::to_string(number) + ")";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + mark;
  return std::string(name.substr(0, dot)) + mark + std::string(name.substr(dot));
}

common::Result<std::uint64_t> import_external_entries(const ImportExternalEntriesRequest& request) {
  if (request.sources.empty()) return std::uint64_t{0};
  auto root = canonical_path(request.root);
  if (!root) return common::fail(std::string(kWorkspaceFolderNotFound) + root.error());

  std::string destination = root.value();
  if (request.destination_relative && !request.destination_relative->empty()) {
    auto resolved = resolve_workspace_path(root.value(), *request.destination_relative);
    if (!resolved) return resolved.failure();
    struct stat attributes;
    if (!stat_path(resolved.value(), attributes) || !S_ISDIR(attributes.st_mode)) {
      return common::fail(std::string(kDropDestinationNotAFolder));
    }
    destination = std::move(resolved).value();
  }
  // Everything is written through this descriptor, opened from the assigned folder without
  // following a link put on the way since; it must still be where it was resolved.
  auto root_fd = open_assigned_folder(root.value());
  if (!root_fd) return common::fail(std::string(kCannotCreateDestinationFolder) + root_fd.error());
  UniqueFd opened(
      open_beneath(root_fd->get(), relative_below(root.value(), destination), O_PATH | O_DIRECTORY));
  if (!opened.valid()) {
    if (is_confinement_error(errno)) return common::fail(std::string(kPathLeavesFolder));
    return with_os(kCannotCreateDestinationFolder, errno);
  }
  common::Result<UniqueFd> destination_fd(std::move(opened));
  auto location = folder_location(destination_fd->get(), destination);
  if (!location) return common::fail(std::string(kCannotCreateDestinationFolder) + location.error());
  if (!lies_within(root.value(), location.value())) return common::fail(std::string(kPathLeavesFolder));
  const int folder = destination_fd->get();

  std::uint64_t count = 0;
  for (const std::string& dropped : request.sources) {
    auto source = canonical_path(dropped);
    if (!source) return common::fail(std::string(kDroppedPathNotFound) + source.error());
    const std::string name = split_parent(source.value()).second;
    if (name.empty()) return common::fail(std::string(kDroppedPathHasNoName));
    if (lies_within(source.value(), destination)) return common::fail(std::string(kCannotDropIntoItself));

    struct stat attributes;
    if (!stat_path(source.value(), attributes)) return with_os(kDroppedPathNotFound, errno);
    const bool is_file = S_ISREG(attributes.st_mode);
    std::string target = name;
    if (name_taken(folder, target)) {
      if (!is_file) return already_exists(name);
      for (std::uint64_t number = 1; name_taken(folder, target); ++number) {
        target = numbered_copy_name(name, number);
      }
    }

    if (is_file) {
      if (const int error = copy_file_at(AT_FDCWD, source->c_str(), folder, target)) {
        return copy_failure(error, target).failure();
      }
      ++count;
    } else if (S_ISDIR(attributes.st_mode)) {
      if (auto copied = copy_dropped_folder(source.value(), folder, target, count); !copied) {
        return copied.failure();
      }
    }
    // Anything else (a FIFO, a socket, a device) is not copied.
  }
  if (count == 0) return common::fail(std::string(kNothingSupportedDropped));
  return count;
}

}  // namespace tavelorn::workspace
