#include "workspace/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/text.hpp"
#include "workspace/confinement.hpp"
#include "workspace/fs_ops.hpp"
#include "workspace/os_error.hpp"

namespace tavelorn::workspace {
namespace {

// The relative text of a name: lossy UTF-8, with a "\" read as a separator like everywhere else.
std::string name_text(std::string_view name) {
  std::string text = common::to_utf8_lossy(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

struct DirCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Appends the content of the open folder `folder_fd` (whose relative text is `relative`) to
// `entries`; takes ownership of the descriptor.
Status walk_local_folder(UniqueFd folder_fd, const std::string& relative, int depth,
                         std::vector<LocalEntry>& entries) {
  if (depth == kMaxListingDepth) return {};
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(folder_fd.get()));
  if (!listing) return fail(std::string(kCannotReadFolder) + os_error_description(errno));
  const int fd = folder_fd.release();

  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(std::string(kCannotReadFolder) + os_error_description(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    // The kind comes from the directory entry; only file systems that do not record it are asked.
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat attributes;
      if (::fstatat(fd, entry->d_name, &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since it was read
        return fail(std::string(kCannotReadFolder) + os_error_description(errno));
      }
      type = S_ISLNK(attributes.st_mode) ? DT_LNK : S_ISDIR(attributes.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) continue;

    std::string child = relative.empty() ? name_text(name) : relative + '/' + name_text(name);
    if (type == DT_DIR) {
      if (is_ignored_folder_name(name)) continue;
      entries.push_back(LocalEntry{child, common::to_utf8_lossy(name), "folder", std::nullopt});
      if (depth + 1 == kMaxListingDepth) continue;  // listed, not read
      UniqueFd sub(::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) return fail(std::string(kCannotReadFolder) + os_error_description(errno));
      if (auto walked = walk_local_folder(std::move(sub), child, depth + 1, entries); !walked) return walked;
    } else {
      entries.push_back(
          LocalEntry{std::move(child), common::to_utf8_lossy(name), "file", language_for_name(name)});
    }
  }
  return {};
}

}  // namespace

bool is_ignored_folder_name(std::string_view name) noexcept {
  return name.starts_with('.') || name == "venv" || name == "target" || name == "__pycache__" ||
         name == "node_modules";
}

Result<std::vector<LocalEntry>> list_local_code_files(std::string_view root) {
  struct stat attributes;
  if (!stat_path(root, attributes) || !S_ISDIR(attributes.st_mode)) return fail(std::string(kNotAFolder));
  auto canonical_root = canonical_path(root);
  if (!canonical_root) return fail(std::string(kFolderNotFound) + canonical_root.error());

  UniqueFd folder(::open(canonical_root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail(std::string(kCannotReadFolder) + os_error_description(errno));
  std::vector<LocalEntry> entries;
  if (auto walked = walk_local_folder(std::move(folder), "", 0, entries); !walked) return walked.failure();

  std::stable_sort(entries.begin(), entries.end(),
                   [](const LocalEntry& a, const LocalEntry& b) { return a.relative < b.relative; });
  return entries;
}

}  // namespace tavelorn::workspace
