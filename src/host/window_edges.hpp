#pragma once

// The resize edges of a window without a frame: thin strips along its sides and squares at its
// corners, laid over the content, each showing its resize cursor and handing a press to the window
// manager's resize drag.

#include <gtk/gtk.h>

namespace tavelorn::host {

// Makes `content` the window's child, under resize edges that are there only while the window can be
// resized by hand: resizable, and neither maximised nor fullscreen.
void set_child_with_resize_edges(GtkWindow* window, GtkWidget* content);

}  // namespace tavelorn::host
