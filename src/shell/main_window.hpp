#pragma once

// show_main_window: the first showing of the window "main", once the interface has booted.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/application_context.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tavelorn::host {
class WindowStateBridge;
struct WindowState;
}

namespace tavelorn::shell {

// "#RRGGBB" (hexadecimal digits of either case) as an opaque colour; nothing for any other text.
std::optional<config::Rgba> parse_background(std::string_view text);

// Whether the window-state file's text holds a usable record for the label: one JSON object (only
// blank characters may follow it) with that key, whose value the window-state bridge can use.
bool window_state_has_entry(std::string_view file_text, std::string_view label);

// Lays the hidden, realized window out at the size show_main_window will show it at, so that its page is
// laid out at its real size before it shows rather than after (a window that was never shown has no size
// of its own yet, and its page none): its saved size when `saved` is a record neither maximised nor full
// screen; otherwise (maximised, full screen, or no record, which is shown maximised) the area of the
// display's first monitor, less the desktop's panels where the display says where they are. A guess that
// turns out wrong (another monitor) costs only the layout it would have cost anyway. Main thread only.
void lay_out_at_shown_size(GtkWindow* window, const std::optional<host::WindowState>& saved);

// Has the hidden, realized window's renderer draw one small picture of a colour and an image (what the
// window's frames are made of) off screen, so that it prepares its drawing programs before the window
// shows rather than for its first frame: with a software GL, that is its GL's compiler at work for some
// 15-25 ms. Main thread only.
void prepare_window_renderer(GtkWindow* window);

// Paints the window and its web view in the background colour (when the text is one), makes the
// window resizable, restores its saved geometry or else maximises it, and shows it. A failing step
// still shows the window before the failure is reported, so the window never stays hidden.
// Main thread only.
common::Status show_main_window(GtkWindow* window, WebKitWebView* web_view,
                                std::optional<std::string_view> background,
                                host::WindowStateBridge& window_state, std::string_view label);

}  // namespace tavelorn::shell
