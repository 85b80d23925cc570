#pragma once

// Drag-out preparation: the items of an online workspace are written into a fresh folder so that
// the system can drag them out as files. The folders live in the private per-user temporary base
// ("tavelorn-workspace-drag", one "{pid}-{nanoseconds}" folder per call, made exclusively) and
// are never removed by the program.

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/temp_base.hpp"
#include "workspace/records.hpp"

namespace tavelorn::workspace {

inline constexpr std::string_view kDragFolderName = "tavelorn-workspace-drag";

inline constexpr std::string_view kNothingSelected = "nothing was selected for download";
inline constexpr std::string_view kDownloadHasNoName = "download has no name";
inline constexpr std::string_view kCannotPrepareDownload = "cannot prepare download: ";
inline constexpr std::string_view kCannotPrepareDownloadFolder = "cannot prepare download folder: ";
inline constexpr std::string_view kExportPathEmpty = "export path is empty";
inline constexpr std::string_view kExportPathMustBeRelative = "export path must be relative";
inline constexpr std::string_view kExportPathLeaves = "export path leaves its temporary folder";
inline constexpr std::string_view kCannotPrepareFolderDownload = "cannot prepare folder download: ";
inline constexpr std::string_view kCannotPrepareFileDownload = "cannot prepare file download: ";

// Where the drag folders go and what time it is; tests put them elsewhere.
struct DragSettings {
  // The folder that holds the drag folders, private to this user ("tavelorn-workspace-drag" in
  // the private base).
  std::function<common::TempPath()> drag_base = [] { return common::ensure_private_folder(kDragFolderName); };
  // The system clock (CLOCK_REALTIME).
  std::function<timespec()> clock = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
  };
};

// The names of an export path, or the message it is refused with ("export path is empty",
// "export path must be relative", "export path leaves its temporary folder"). Separators are "/"
// and "\"; repeated and trailing separators and "." after the first component are dropped; a
// leading ".", any "..", a leading separator and a drive or share prefix are refused.
common::Result<std::vector<std::string>> export_path_names(std::string_view relative);

// Writes the entries into a fresh drag folder and answers the path of the top item there.
common::Result<std::string> prepare_workspace_drag(const std::vector<WorkspaceExportEntry>& entries,
                                                   const DragSettings& settings = {});

}  // namespace tavelorn::workspace
