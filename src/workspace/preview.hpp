#pragma once

// The bytes of a document for the interface's preview: text, CSV, PDF, Word, spreadsheet or RTF.
// Nothing is interpreted here: the path is confined, the type is taken from the extension, the
// size is limited per type, the first bytes must match the type, and the bytes go back unchanged.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tavelorn::workspace {

inline constexpr std::uint64_t kMaxTextPreviewBytes = 8ULL * 1024 * 1024;
inline constexpr std::uint64_t kMaxDocumentPreviewBytes = 50ULL * 1024 * 1024;

inline constexpr std::string_view kNoPreviewForType = "this file type does not have an in-app preview";
inline constexpr std::string_view kPreviewTooLarge = "this file is too large to preview in the editor";

// The file's bytes when it is a regular file of a previewable type within its limit.
common::Result<std::vector<std::uint8_t>> read_local_file_preview(std::string_view root,
                                                                  std::string_view relative);

}  // namespace tavelorn::workspace
