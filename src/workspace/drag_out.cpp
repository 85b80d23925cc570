#include "workspace/drag_out.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "common/os_error.hpp"
#include "workspace/confinement.hpp"
#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {
namespace {

common::Failure with_os(std::string_view message, int error) {
  return common::fail(std::string(message) + common::os_error_text(error));
}

// Makes the folders `names` below `top` (each level made when missing and entered without
// following a link) and returns the deepest; false with errno set on failure.
bool make_folders(int top, std::span<const std::string> names, UniqueFd& deepest) {
  UniqueFd current(::fcntl(top, F_DUPFD_CLOEXEC, 3));
  if (!current.valid()) return false;
  for (const std::string& name : names) {
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return false;
    UniqueFd next(::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return false;
    current = std::move(next);
  }
  deepest = std::move(current);
  return true;
}

// Creates or replaces the file `name` in the folder with `content`; 0 or the errno.
int write_file(int folder, const std::string& name, std::string_view content) {
  UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return errno;
  if (const int error = write_all(file.get(), content)) return error;
  return close_checked(file);
}

// The private folder that holds the drag folders, opened, and checked once more on what was
// opened: a real folder of this user that no one else may enter.
common::Result<UniqueFd> open_drag_base(const std::string& path) {
  UniqueFd base(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!base.valid()) return with_os(kCannotPrepareDownloadFolder, errno);
  struct stat attributes;
  if (::fstat(base.get(), &attributes) != 0) return with_os(kCannotPrepareDownloadFolder, errno);
  if (attributes.st_uid != ::geteuid() || (attributes.st_mode & 077) != 0) {
    return common::fail(std::string(kCannotPrepareDownloadFolder) + "the temporary folder " + path +
                        " is not a private folder of this user");
  }
  return base;
}

}  // namespace

common::Result<std::vector<std::string>> export_path_names(std::string_view relative) {
  if (relative.empty()) return common::fail(std::string(kExportPathEmpty));
  switch (classify_path_start(relative, /*slash_after_question_mark=*/true)) {
    case PathStart::absolute:
      return common::fail(std::string(kExportPathMustBeRelative));
    case PathStart::leaves:
      return common::fail(std::string(kExportPathLeaves));
    case PathStart::plain:
      break;
  }
  std::vector<std::string> names;
  std::size_t i = 0;
  bool first = true;
  while (i < relative.size()) {
    std::size_t end = i;
    while (end < relative.size() && !is_path_separator(relative[end])) ++end;
    const std::string_view name = relative.substr(i, end - i);
    i = end + 1;
    if (name.empty()) continue;
    // "." is dropped after the first component only; ".." and a NUL (which would end the name
    // early at the system call) never name a plain entry.
    if ((name == "." && first) || name == ".." || name.find('\0') != std::string_view::npos) {
      return common::fail(std::string(kExportPathLeaves));
    }
    first = false;
    if (name == ".") continue;
    names.emplace_back(name);
  }
  return names;
}

common::Result<std::string> prepare_workspace_drag(const std::vector<WorkspaceExportEntry>& entries,
                                                   const DragSettings& settings) {
  if (entries.empty()) return common::fail(std::string(kNothingSelected));
  if (entries.front().relative.empty()) return common::fail(std::string(kDownloadHasNoName));

  const timespec now = settings.clock();
  if (now.tv_sec < 0)
    return common::fail(std::string(kCannotPrepareDownload) + "second time provided was later than self");
  const std::uint64_t nanos =
      static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);

  const common::TempPath base = settings.drag_base();
  if (!base.ok()) return common::fail(std::string(kCannotPrepareDownloadFolder) + base.error);
  auto base_fd = open_drag_base(base.path);
  if (!base_fd) return base_fd.failure();
  // Made here and nowhere else: an entry that is already there is never reused.
  const std::string leaf = std::to_string(::getpid()) + "-" + std::to_string(nanos);
  if (::mkdirat(base_fd->get(), leaf.c_str(), 0700) != 0) return with_os(kCannotPrepareDownloadFolder, errno);
  UniqueFd drag(::openat(base_fd->get(), leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!drag.valid()) return with_os(kCannotPrepareDownloadFolder, errno);
  std::string drag_path = base.path;
  if (drag_path.empty() || drag_path.back() != '/') drag_path += '/';
  drag_path += leaf;

  std::string top_name;
  for (const WorkspaceExportEntry& entry : entries) {
    auto names = export_path_names(entry.relative);
    if (!names) return names.failure();
    if (top_name.empty()) top_name = names->front();
    const std::span<const std::string> all(names.value());
    UniqueFd folder;
    if (entry.kind == "folder") {
      if (!make_folders(drag.get(), all, folder)) return with_os(kCannotPrepareFolderDownload, errno);
    } else if (entry.kind == "file") {
      if (!make_folders(drag.get(), all.first(all.size() - 1), folder)) {
        return with_os(kCannotPrepareFileDownload, errno);
      }
      if (const int error = write_file(folder.get(), all.back(), entry.content.value_or(""))) {
        return with_os(kCannotPrepareFileDownload, error);
      }
    }
    // Other kinds write nothing; their paths are still checked above.
  }
  return drag_path + "/" + top_name;
}

}  // namespace tavelorn::workspace
