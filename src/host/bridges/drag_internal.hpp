#pragma once

// What the drag bridge takes from its drop target: the target for files dropped on a window.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tavelorn::host {
class Application;

// Files dragged over the window go to the page as the drag events of drag.hpp.
void add_drop_target(Application& app, GtkWindow* window, WebKitWebView* view);

}  // namespace tavelorn::host
