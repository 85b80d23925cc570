#include "workspace/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/json_text.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "workspace/confinement.hpp"
#include "workspace/file_writes.hpp"
#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {
namespace {

enum class Language : unsigned char { none, python, java };

// One entry as the walk finds it; its name is the last component of `relative`.
struct Found {
  std::string relative;
  std::uint32_t name_from = 0;  // where the name starts in `relative`
  std::uint32_t order = 0;      // the walk's order: equal paths keep it
  bool folder = false;
  Language language = Language::none;

  std::string_view name_in_relative() const { return std::string_view(relative).substr(name_from); }
};

// The language of a file name, as language_for_name decides it, without allocating.
Language language_of(std::string_view name) {
  if (name == "..") return Language::none;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return Language::none;
  const std::string_view extension = name.substr(dot + 1);
  const auto same = [&](std::string_view lower) {
    if (extension.size() != lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
      char c = extension[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  };
  if (same("py")) return Language::python;
  if (same("java")) return Language::java;
  return Language::none;
}

// Whether the page can name the entry exactly by its relative path. A "\" is an ordinary character
// of a name here, but the page's relative paths read it as a separator, so "b\x.py" would name
// "b/x.py"; and a name that is not UTF-8 would come back as U+FFFD, naming nothing or another entry.
// Such entries (and what is inside such a folder) are left out, as links are: no row of the explorer
// may stand for a file other than its own.
bool is_nameable(std::string_view name) {
  return name.find('\\') == std::string_view::npos && common::is_valid_utf8(name);
}

struct DirCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// Appends the content of the open folder `folder_fd` (whose relative text is `relative`) to
// `entries`; takes ownership of the descriptor. A save's temporary file is not listed, and is removed
// when a save that ended left it behind (unchanged for `stale_save_age`).
common::Status walk_local_folder(UniqueFd folder_fd, const std::string& relative, int depth,
                                 std::vector<Found>& entries, std::chrono::nanoseconds stale_save_age) {
  if (depth == kMaxListingDepth) return {};
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(folder_fd.get()));
  if (!listing) return common::fail(std::string(kCannotReadFolder) + common::os_error_text(errno));
  const int fd = folder_fd.release();

  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return common::fail(std::string(kCannotReadFolder) + common::os_error_text(errno));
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
        return common::fail(std::string(kCannotReadFolder) + common::os_error_text(errno));
      }
      type = S_ISLNK(attributes.st_mode) ? DT_LNK : S_ISDIR(attributes.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK || !is_nameable(name)) continue;
    if (type == DT_REG && is_save_temporary_name(name)) {
      remove_stale_save_temporary(fd, entry->d_name, stale_save_age);
      continue;
    }
    const bool folder = type == DT_DIR;
    if (folder && is_ignored_folder_name(name)) continue;

    Found found;
    found.relative.reserve(relative.size() + name.size() + 1);
    found.relative = relative;
    if (!relative.empty()) found.relative.push_back('/');
    found.name_from = static_cast<std::uint32_t>(found.relative.size());
    found.relative.append(name);
    found.order = static_cast<std::uint32_t>(entries.size());
    found.folder = folder;
    found.language = folder ? Language::none : language_of(name);
    entries.push_back(std::move(found));
    if (!folder || depth + 1 == kMaxListingDepth) continue;  // a folder that deep is listed, not read

    UniqueFd sub(::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) return common::fail(std::string(kCannotReadFolder) + common::os_error_text(errno));
    const std::string child = entries.back().relative;
    if (auto walked = walk_local_folder(std::move(sub), child, depth + 1, entries, stale_save_age); !walked)
      return walked;
  }
  return {};
}

// The whole listing, sorted bytewise by `relative` (equal paths in the walk's order).
common::Result<std::vector<Found>> find_local_entries(
    std::string_view root, std::chrono::nanoseconds stale_save_age = kStaleSaveAge) {
  struct stat attributes;
  if (!stat_path(root, attributes) || !S_ISDIR(attributes.st_mode))
    return common::fail(std::string(kNotAFolder));
  auto canonical_root = canonical_path(root);
  if (!canonical_root) return common::fail(std::string(kFolderNotFound) + canonical_root.error());

  UniqueFd folder(::open(canonical_root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return common::fail(std::string(kCannotReadFolder) + common::os_error_text(errno));
  std::vector<Found> entries;
  if (auto walked = walk_local_folder(std::move(folder), "", 0, entries, stale_save_age); !walked)
    return walked.failure();

  std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) {
    if (const int order = a.relative.compare(b.relative); order != 0) return order < 0;
    return a.order < b.order;
  });
  return entries;
}

// 64-bit FNV-1a of the text, as 16 hexadecimal digits.
std::string fingerprint(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = kDigits[hash & 0xf];
  return out;
}

constexpr std::string_view kLanguageText[] = {"null", R"("python")", R"("java")"};

}  // namespace

bool is_ignored_folder_name(std::string_view name) noexcept {
  return name.starts_with('.') || name == "venv" || name == "target" || name == "__pycache__" ||
         name == "node_modules";
}

common::Result<std::vector<LocalEntry>> list_local_code_files(std::string_view root,
                                                              std::chrono::nanoseconds stale_save_age) {
  common::Result<std::vector<Found>> found = find_local_entries(root, stale_save_age);
  if (!found) return found.failure();
  std::vector<LocalEntry> entries;
  entries.reserve(found->size());
  for (Found& entry : found.value()) {
    std::optional<std::string> language;
    if (entry.language == Language::python) language = "python";
    if (entry.language == Language::java) language = "java";
    std::string name(entry.name_in_relative());
    entries.push_back(LocalEntry{std::move(entry.relative), std::move(name), entry.folder ? "folder" : "file",
                                 std::move(language)});
  }
  return entries;
}

common::Result<std::string> list_local_code_files_json(std::string_view root) {
  common::Result<std::vector<Found>> found = find_local_entries(root);
  if (!found) return found.failure();
  std::size_t size = 2;
  for (const Found& entry : found.value()) size += 2 * entry.relative.size() + 72;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  bool first = true;
  for (const Found& entry : found.value()) {
    out.append(first ? R"({"relative":)" : R"(,{"relative":)");
    first = false;
    common::append_json_string(out, entry.relative);
    out.append(R"(,"name":)");
    common::append_json_string(out, entry.name_in_relative());
    out.append(entry.folder ? R"(,"kind":"folder","language":)" : R"(,"kind":"file","language":)");
    out.append(kLanguageText[static_cast<int>(entry.language)]);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

std::string file_change_stamp(std::string_view root, std::string_view relative,
                              std::chrono::nanoseconds settle) {
  auto path = resolve_workspace_path(root, relative);
  struct stat attributes;
  if (!path || !stat_path(path.value(), attributes)) return "-";
  // A change within one tick of the file system's clock may leave every field as it was: a file
  // changed that recently (or "in the future", by a clock set apart) has no stamp to rely on yet.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto at = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  if (at(now) - at(attributes.st_ctim) < settle) return {};
  std::string stamp;
  for (const auto value :
       {static_cast<std::uint64_t>(attributes.st_dev), static_cast<std::uint64_t>(attributes.st_ino),
        static_cast<std::uint64_t>(attributes.st_size), static_cast<std::uint64_t>(attributes.st_mode),
        static_cast<std::uint64_t>(attributes.st_mtim.tv_sec),
        static_cast<std::uint64_t>(attributes.st_mtim.tv_nsec),
        static_cast<std::uint64_t>(attributes.st_ctim.tv_sec),
        static_cast<std::uint64_t>(attributes.st_ctim.tv_nsec)}) {
    if (!stamp.empty()) stamp.push_back('.');
    stamp.append(std::to_string(value));
  }
  return stamp;
}

common::Result<std::string> stamped_local_listing_json(std::string_view root, std::string_view known,
                                                       const std::optional<std::vector<std::string>>& files,
                                                       std::chrono::nanoseconds settle) {
  common::Result<std::vector<Found>> found = find_local_entries(root);
  if (!found) return found.failure();
  // The stamp goes first but is that of the members after it: they are written first, after room
  // for the stamp.
  std::string out = R"({"stamp":"0123456789abcdef","relative":[)";
  const std::size_t stamp_at = 10;
  const std::size_t listing_at = stamp_at + 17;
  std::size_t size = out.size() + 32;
  for (const Found& entry : found.value()) size += entry.relative.size() + 4;
  out.reserve(size);
  bool first = true;
  for (const Found& entry : found.value()) {
    if (!first) out.push_back(',');
    first = false;
    common::append_json_string(out, entry.relative);
  }
  out.append(R"(],"kinds":")");
  for (const Found& entry : found.value()) {
    out.push_back(entry.folder                         ? 'd'
                  : entry.language == Language::python ? 'p'
                  : entry.language == Language::java   ? 'j'
                                                       : 'f');
  }
  out.push_back('"');
  const std::string stamp = fingerprint(std::string_view(out).substr(listing_at));
  if (stamp == known)
    out = R"({"stamp":")" + stamp + '"';
  else
    out.replace(stamp_at, stamp.size(), stamp);

  if (files) {
    out.append(R"(,"files":{)");
    first = true;
    for (const std::string& relative : *files) {
      if (!first) out.push_back(',');
      first = false;
      common::append_json_string(out, relative);
      out.push_back(':');
      const std::string file_stamp = file_change_stamp(root, relative, settle);
      if (file_stamp.empty()) {
        out.append("null");
      } else {
        common::append_json_string(out, file_stamp);
      }
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

}  // namespace tavelorn::workspace
