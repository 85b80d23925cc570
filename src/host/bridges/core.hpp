#pragma once

#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace tavelorn::host {
class Application;

// The host's own bridges besides the application bridge: events, window controls and the rest of
// the core commands the main window is granted.
//
// event:  listen {event, target, handler} → a listener id; unlisten {event, eventId} → null;
//         emit {event, payload} → null (delivered to the page's listeners like a native event);
//         emit_to {target, event, payload} → null (delivered when the target is "main" or any window).
// window: minimize, toggle_maximize, internal_toggle_maximize (only while the window is resizable),
//         close (the ordinary close request: the close hooks run), start_dragging (moves the window
//         with the primary button press that is still held, else does nothing), all → null; the
//         queries is_maximized, is_minimized, is_fullscreen, is_focused, is_visible, is_decorated,
//         is_resizable, is_closable, is_maximizable, is_minimizable, is_enabled, title,
//         scale_factor, inner_size and outer_size ({width, height} in device pixels), get_all_windows;
//         set_resizable {value}, set_size {value: {width, height}}. Every command takes an optional
//         {label}, which must be "main".
// app:    bundle_type → null (not installed from a package), supports_multiple_windows → false,
//         webhost_version → "1.0.0".
// Every other granted core command answers kNotSupportedText.
void add_core_bridges(Application& app);

// Whether `name` may name an event: not empty, and only ASCII letters, digits, `-`, `/`, `:` and `_`.
bool is_valid_event_name(const std::string& name);

// Asks a window to close as the user would: its close hooks run, and it goes unless one holds it
// back. Unlike gtk_window_close, this also closes a window that has never been shown. Main thread.
void close_window(GtkWindow* window);

inline constexpr std::string_view kNotSupportedText = "not supported on this platform";
inline constexpr std::string_view kHostVersion = "1.0.0";

}  // namespace tavelorn::host
