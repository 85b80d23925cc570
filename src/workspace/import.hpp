#pragma once

// Drop-in import: files and folders dropped from other programs are copied into a folder of the
// assigned folder. A dropped file whose name is taken gets the first free numbered copy name; a
// dropped folder is copied with its whole tree, leaving out links, ignored folders and anything
// that is neither a file nor a folder. Every write happens through descriptors of folders inside
// the assigned folder, never through a link.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "workspace/records.hpp"

namespace tavelorn::workspace {

inline constexpr std::string_view kDropDestinationNotAFolder = "drop destination is not a folder";
inline constexpr std::string_view kDroppedPathNotFound = "dropped path not found: ";
inline constexpr std::string_view kDroppedPathHasNoName = "dropped path has no name";
inline constexpr std::string_view kCannotDropIntoItself = "cannot drop a folder into itself";
inline constexpr std::string_view kCannotCreateDestinationFolder = "cannot create destination folder: ";
inline constexpr std::string_view kCannotImportFile = "cannot import file: ";
inline constexpr std::string_view kCannotReadDroppedFolder = "cannot read dropped folder: ";
inline constexpr std::string_view kNothingSupportedDropped =
    "No supported .py or .java files or folders were dropped.";

// "{stem}_copy({n}){extension}": "notes.txt" -> "notes_copy(1).txt", "archive.tar.gz" ->
// "archive.tar_copy(1).gz", ".env" -> ".env_copy(1)", "report." -> "report_copy(1).".
std::string numbered_copy_name(std::string_view name, std::uint64_t number);

// Copies the dropped items in order; answers the number of files copied and folders created.
common::Result<std::uint64_t> import_external_entries(const ImportExternalEntriesRequest& request);

}  // namespace tavelorn::workspace
