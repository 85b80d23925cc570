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
}

namespace tavelorn::shell {

// "#RRGGBB" (hexadecimal digits of either case) as an opaque colour; nothing for any other text.
std::optional<config::Rgba> parse_background(std::string_view text);

// Whether the window-state file's text holds a usable record for the label: one JSON object (only
// blank characters may follow it) with that key, whose value the window-state bridge can use.
bool window_state_has_entry(std::string_view file_text, std::string_view label);

// Paints the window and its web view in the background colour (when the text is one), makes the
// window resizable, restores its saved geometry or else maximises it, and shows it. A failing step
// still shows the window before the failure is reported, so the window never stays hidden.
// Main thread only.
common::Status show_main_window(GtkWindow* window, WebKitWebView* web_view,
                                std::optional<std::string_view> background,
                                host::WindowStateBridge& window_state, std::string_view label);

}  // namespace tavelorn::shell
