#include "workspace/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "workspace/confinement.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/fs_ops.hpp"
#include "workspace/handoff.hpp"
#include "workspace/open_beneath.hpp"

namespace tavelorn::workspace {
namespace {

struct PreviewType {
  std::string_view extension;
  std::uint64_t limit;
  std::string_view signature;  // the leading bytes; none: the whole content is UTF-8 text
};

constexpr std::array<PreviewType, 6> kPreviewTypes{{
    {"txt", kMaxTextPreviewBytes, {}},
    {"csv", kMaxTextPreviewBytes, {}},
    {"pdf", kMaxDocumentPreviewBytes, "%PDF"},
    {"rtf", kMaxDocumentPreviewBytes, "{\\rtf"},
    {"docx", kMaxDocumentPreviewBytes, "PK"},
    {"xlsx", kMaxDocumentPreviewBytes, "PK"},
}};

// The lower-cased extension of a name: the text after its last ".", none when the name has no
// ".", its only "." is the first character, or it is "..".
std::optional<std::string> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

const PreviewType* preview_type(std::string_view name) {
  const auto extension = extension_of(name);
  if (!extension) return nullptr;
  for (const PreviewType& type : kPreviewTypes) {
    if (type.extension == *extension) return &type;
  }
  return nullptr;
}

bool has_expected_content(const PreviewType& type, const std::vector<std::uint8_t>& bytes) {
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (type.signature.empty()) return common::is_valid_utf8(content);
  return content.starts_with(type.signature);
}

common::Failure cannot_read(int error) {
  return common::fail(std::string(kCannotReadFile) + common::os_error_text(error));
}

}  // namespace

common::Result<std::vector<std::uint8_t>> read_local_file_preview(std::string_view root,
                                                                  std::string_view relative) {
  auto resolved = resolve_workspace_entry(root, relative);
  if (!resolved) return resolved.failure();
  const std::string& path = resolved->path;
  struct stat attributes;
  if (!stat_path(path, attributes) || !S_ISREG(attributes.st_mode))
    return common::fail(std::string(kPathIsNotAFile));

  const PreviewType* type = preview_type(split_parent(path).second);
  if (type == nullptr) return common::fail(std::string(kNoPreviewForType));

  // Opened from the assigned folder without following a link put on the way since the path was
  // resolved, and without blocking; the size is then read from what was opened, so the limit holds
  // for the bytes read.
  auto root_fd = open_assigned_folder(resolved->joined.root);
  if (!root_fd) return common::fail(std::string(kCannotReadFile) + root_fd.error());
  UniqueFd file;
  if (const int error = open_regular_beneath(root_fd->get(), relative_below(resolved->joined.root, path),
                                             file, attributes)) {
    if (is_confinement_error(error)) return common::fail(std::string(kPathLeavesFolder));
    if (error == kNotARegularFileError || error == EISDIR) return common::fail(std::string(kPathIsNotAFile));
    return cannot_read(error);
  }
  if (static_cast<std::uint64_t>(attributes.st_size) > type->limit)
    return common::fail(std::string(kPreviewTooLarge));

  // One byte past the limit shows a file that grew while it was read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(attributes.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      if (have > type->limit) return common::fail(std::string(kPreviewTooLarge));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(type->limit + 1, have * 2)));
    }
    const ssize_t got = ::read(file.get(), bytes.data() + have, bytes.size() - have);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return cannot_read(errno);
    }
    have += static_cast<std::size_t>(got);
  }
  if (have > type->limit) return common::fail(std::string(kPreviewTooLarge));
  bytes.resize(have);

  if (!has_expected_content(*type, bytes)) {
    return common::fail("this ." + std::string(type->extension) +
                        " file has an invalid or unsupported format");
  }
  return bytes;
}

}  // namespace tavelorn::workspace
