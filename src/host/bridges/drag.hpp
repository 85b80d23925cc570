#pragma once

// Files dropped on the main window, and files dragged out of it to other programs.
//
// Drops: a drag of files over the window is taken before the web view sees it, and goes to the
// page as events:
//   "tavelorn://drag-enter" {position}          the drag came over the window
//   "tavelorn://drag-over"  {position}          it moved over the window
//   "tavelorn://drag-drop"  {paths, position}   it was dropped: the absolute paths of the dropped
//                                               files and folders (items without a local path are
//                                               left out)
//   "tavelorn://drag-leave" {}                  it left the window, or was cancelled, without a drop
// position is {x, y} in physical pixels (logical pixels times the window's scale factor) from the
// web view's top-left corner, that is from the page viewport's.
//
// Drag-out:
//   start_drag {items: [absolute path…], image: "data:image/png;base64,…" | null,
//               mode: "copy" | "move" (default "copy"), onEvent: event name | null}
//       → null once the drag has begun, which needs the primary button to be held on the window.
//         The end of the drag then goes to the page under onEvent as {result: "Dropped"} or
//         {result: "Cancelled"}.

#include <string_view>

namespace tavelorn::host {
class Application;

inline constexpr std::string_view kDragEnterEvent = "tavelorn://drag-enter";
inline constexpr std::string_view kDragOverEvent = "tavelorn://drag-over";
inline constexpr std::string_view kDragDropEvent = "tavelorn://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "tavelorn://drag-leave";

void add_drag_bridge(Application& app);

}  // namespace tavelorn::host
