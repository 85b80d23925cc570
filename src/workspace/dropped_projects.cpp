#include "workspace/dropped_projects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "workspace/confinement.hpp"
#include "workspace/fs_ops.hpp"
#include "workspace/import.hpp"
#include "workspace/listing.hpp"

namespace tavelorn::workspace {
namespace {

// The text of a name inside `relative`: lossy UTF-8, with a "\" read as a separator.
std::string relative_text(std::string_view name) {
  std::string text = common::to_utf8_lossy(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

common::Failure cannot_read(std::string_view name, std::string_view description) {
  return common::fail("cannot read " + common::to_utf8_lossy(name) + ": " + std::string(description));
}

// The whole text of the regular file `name` in the folder (AT_FDCWD with a path for a dropped
// file), which must be UTF-8.
common::Result<std::string> read_source_text(int folder_fd, const std::string& name,
                                             std::string_view shown_name) {
  UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return cannot_read(shown_name, common::os_error_text(errno));
  struct stat attributes;
  if (::fstat(file.get(), &attributes) != 0) return cannot_read(shown_name, common::os_error_text(errno));
  if (!S_ISREG(attributes.st_mode)) return cannot_read(shown_name, kNotARegularFile);
  std::string text;
  // One byte more than the size, so that the end shows without growing the buffer.
  text.resize(static_cast<std::size_t>(attributes.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == text.size()) text.resize(std::max<std::size_t>(4096, text.size() * 2));
    const ssize_t got = ::read(file.get(), text.data() + have, text.size() - have);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return cannot_read(shown_name, common::os_error_text(errno));
    }
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  if (!common::is_valid_utf8(text)) return cannot_read(shown_name, kNotValidUtf8);
  return text;
}

// A folder whose entries are being walked.
struct Frame {
  UniqueFd folder;
  std::string relative;
  int depth;
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
};

// Reads one entry into the list: `at` in `parent_fd` (a path with AT_FDCWD for a dropped item),
// named `name`, at `depth`. A folder that is to be walked is opened, read and pushed on the stack.
common::Status visit(int parent_fd, const std::string& at, const std::string& name, std::string relative,
                     int depth, std::vector<ExternalProjectEntry>& list, std::vector<Frame>& stack) {
  if (depth == kMaxDroppedProjectDepth) return {};
  struct stat attributes;
  if (::fstatat(parent_fd, at.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
    return common::fail(std::string(kCannotReadDroppedItem) + common::os_error_text(errno));
  }
  if (S_ISLNK(attributes.st_mode)) return {};
  const std::string shown_name = common::to_utf8_lossy(name);

  if (S_ISDIR(attributes.st_mode)) {
    if (is_ignored_folder_name(name)) return {};
    list.push_back(ExternalProjectEntry{relative, shown_name, "folder", std::nullopt, std::nullopt});
    Frame frame{UniqueFd(::openat(parent_fd, at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                std::move(relative),
                depth,
                {},
                0};
    if (!frame.folder.valid() || !read_folder_entries(frame.folder.get(), frame.entries)) {
      return cannot_read(name, common::os_error_text(errno));
    }
    stack.push_back(std::move(frame));
    return {};
  }

  auto language = language_for_name(name);
  // Only sources are read; a FIFO or a device is never opened, whatever its name.
  if (!language || !S_ISREG(attributes.st_mode)) return {};
  auto text = read_source_text(parent_fd, at, name);
  if (!text) return text.failure();
  list.push_back(ExternalProjectEntry{std::move(relative), shown_name, "file", std::move(language),
                                      std::move(text).value()});
  return {};
}

}  // namespace

common::Result<std::vector<ExternalProjectEntry>> read_external_project_entries(
    const std::vector<std::string>& sources) {
  std::vector<ExternalProjectEntry> list;
  for (const std::string& dropped : sources) {
    auto source = canonical_path(dropped);
    if (!source) return common::fail(std::string(kDroppedPathNotFound) + source.error());
    const std::string name = split_parent(source.value()).second;
    if (name.empty()) return common::fail(std::string(kDroppedPathHasNoName));

    // A loop over an explicit stack: each folder before its content, in enumeration order.
    std::vector<Frame> stack;
    if (auto visited = visit(AT_FDCWD, source.value(), name, relative_text(name), 0, list, stack); !visited) {
      return visited.failure();
    }
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.entries.size()) {
        stack.pop_back();
        continue;
      }
      const std::string child = frame.entries[frame.next++].name;
      const int folder = frame.folder.get();
      std::string relative = frame.relative + '/' + relative_text(child);
      // `frame` may move when visit() pushes; nothing of it is used after this call.
      if (auto visited = visit(folder, child, child, std::move(relative), frame.depth + 1, list, stack);
          !visited) {
        return visited.failure();
      }
    }
  }
  if (list.empty()) return common::fail(std::string(kNothingSupportedDropped));
  return list;
}

}  // namespace tavelorn::workspace
