#pragma once

// The desktop's text cursor blink, handed to the window's page: whether text cursors blink
// (gtk-cursor-blink) and after how many seconds without a key or a press they stop blinking and rest
// (gtk-cursor-blink-timeout), as GTK's own text fields do. The page finds them on its root element,
// data-cursor-blink ("on" or "off") and data-cursor-blink-timeout (seconds), from its first script on,
// and sees them change there when the desktop's settings change.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace tavelorn::host {

struct CursorBlink {
  bool blinks = true;
  int timeout_seconds = 10;
  bool operator==(const CursorBlink&) const = default;
};

// The cursor blink that `settings` give.
CursorBlink cursor_blink_of(GtkSettings* settings);

// The script that marks the page's root element with `blink`.
std::string cursor_blink_script(const CursorBlink& blink);

// Marks the page of `view` with the cursor blink of `display`'s settings before its first script, and
// again, on the page shown and on every page loaded later, whenever those settings change. Call before
// the page loads.
void follow_cursor_blink(WebKitWebView* view, GdkDisplay* display);

}  // namespace tavelorn::host
