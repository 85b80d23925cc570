#pragma once

// The bodies of the file commands: read, save, create, rename, copy and delete entries of the
// assigned folder. Each takes the arguments the dispatcher read, runs to completion on the
// calling thread, keeps nothing between calls, and returns its value or one message text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "workspace/records.hpp"

namespace tavelorn::workspace {

// The largest file the editor opens.
inline constexpr std::uint64_t kMaxEditorFileBytes = 8 * 1024 * 1024;

inline constexpr std::string_view kCannotReadFile = "cannot read file: ";
inline constexpr std::string_view kFileTooLarge = "this file is too large to open in the editor";
inline constexpr std::string_view kFileNotText = "this file is not text, so it cannot be opened";
inline constexpr std::string_view kCannotSaveFile = "cannot save file: ";
inline constexpr std::string_view kFileExists = "a file with that name already exists";
inline constexpr std::string_view kCannotCreateFile = "cannot create file: ";
inline constexpr std::string_view kEntryExists = "a file or folder with that name already exists";
inline constexpr std::string_view kPathNotFound = "path not found";
inline constexpr std::string_view kOnlyFilesCopied = "only a file can be copied";
inline constexpr std::string_view kCannotRename = "cannot rename: ";
inline constexpr std::string_view kCannotCopyFile = "cannot copy file: ";
inline constexpr std::string_view kCannotDeleteFolder = "cannot delete folder: ";
inline constexpr std::string_view kCannotDeleteFile = "cannot delete file: ";
inline constexpr std::string_view kCannotDeleteAssignedFolder = "cannot delete the assigned folder";

// The file's text, exactly as its bytes (a byte-order mark stays); strict UTF-8, at most 8 MiB.
common::Result<std::string> read_local_file(std::string_view root, std::string_view relative);

// Saves `content` over the file (or creates it in an existing folder), atomically. Given the SHA-256
// of the file as the caller last saw it (`expected`, see SaveCondition), a file that holds anything
// else (and not `content` already) is left as it is and the save fails with "the file was changed
// on disk by another program".
common::Status write_local_file(std::string_view root, std::string_view relative, std::string_view content,
                                const std::optional<std::string>& expected = std::nullopt);

// Adds a new file with its first content, making missing folders on the way.
common::Status create_local_file(const CreateLocalFileRequest& request);

// Adds a folder with any missing ancestors; an existing folder is no error.
common::Status create_local_dir(std::string_view root, std::string_view relative);

// Renames or moves a file or a folder; never replaces an existing entry.
common::Status rename_local_entry(const RenameLocalRequest& request);

// Copies one file to a new name; never replaces an existing entry.
common::Status copy_local_file(const CopyLocalFileRequest& request);

// Deletes a file, or a folder with everything in it. A link named by the path is removed itself;
// the assigned folder itself is never deleted.
common::Status delete_local_entry(const LocalPathRequest& request);

}  // namespace tavelorn::workspace
