// The resize edges of the frameless window: an overlay over the content with a strip of a few pixels
// along each side and a larger square at each corner. A primary press on one starts the window
// manager's resize drag from that edge; the window's size hints keep its minimum size.

#include "host/window_edges.hpp"

#include <array>

namespace tavelorn::host {
namespace {

constexpr int kEdgeWidth = 4;    // px along each side
constexpr int kCornerSize = 12;  // px square at each corner

struct EdgeSpec {
  GdkSurfaceEdge edge;
  const char* cursor;
  GtkAlign halign, valign;
};

// Corners come last, so that they lie over the ends of the strips.
constexpr std::array<EdgeSpec, 8> kEdges{{
    {GDK_SURFACE_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START},
    {GDK_SURFACE_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END},
    {GDK_SURFACE_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL},
    {GDK_SURFACE_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL},
    {GDK_SURFACE_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START},
    {GDK_SURFACE_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START},
    {GDK_SURFACE_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END},
    {GDK_SURFACE_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END},
}};

void on_edge_pressed(GtkGestureClick* gesture, int, double, double, gpointer data) {
  auto* controller = GTK_EVENT_CONTROLLER(gesture);
  const auto edge = static_cast<GdkSurfaceEdge>(GPOINTER_TO_INT(data));
  GtkNative* native = gtk_widget_get_native(gtk_event_controller_get_widget(controller));
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  GdkEvent* event = gtk_event_controller_get_current_event(controller);
  double x = 0, y = 0;  // surface coordinates, as the resize takes them
  if (surface && GDK_IS_TOPLEVEL(surface) && event && gdk_event_get_position(event, &x, &y)) {
    gdk_toplevel_begin_resize(
        GDK_TOPLEVEL(surface), edge, gdk_event_get_device(event),
        static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))), x, y,
        gdk_event_get_time(event));
  }
  // The window manager has the pointer now: the release never comes here.
  gtk_event_controller_reset(controller);
}

GtkWidget* new_edge(const EdgeSpec& spec) {
  GtkWidget* widget =
      GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  const bool spans_width = spec.halign == GTK_ALIGN_FILL;
  const bool spans_height = spec.valign == GTK_ALIGN_FILL;
  const bool corner = !spans_width && !spans_height;
  const int across = corner ? kCornerSize : kEdgeWidth;
  gtk_widget_set_size_request(widget, spans_width ? -1 : across, spans_height ? -1 : across);
  gtk_widget_set_halign(widget, spec.halign);
  gtk_widget_set_valign(widget, spec.valign);
  gtk_widget_set_focusable(widget, FALSE);
  gtk_widget_set_cursor_from_name(widget, spec.cursor);

  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect(click, "pressed", G_CALLBACK(on_edge_pressed),
                   GINT_TO_POINTER(static_cast<int>(spec.edge)));
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
  return widget;
}

// Shows the edges (the overlay's children but the content) only while a drag on them would resize the
// window.
void update_edges(GtkWindow* window, GtkOverlay* overlay) {
  const bool shown = gtk_window_get_resizable(window) && !gtk_window_is_maximized(window) &&
                     !gtk_window_is_fullscreen(window);
  GtkWidget* content = gtk_overlay_get_child(overlay);
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(overlay)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (child != content) gtk_widget_set_visible(child, shown);
  }
}

}  // namespace

void set_child_with_resize_edges(GtkWindow* window, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  for (const EdgeSpec& spec : kEdges) gtk_overlay_add_overlay(GTK_OVERLAY(overlay), new_edge(spec));
  gtk_window_set_child(window, overlay);

  // Connected for as long as the overlay lives.
  const auto changed = +[](GObject* window, GParamSpec*, gpointer overlay) {
    update_edges(GTK_WINDOW(window), GTK_OVERLAY(overlay));
  };
  for (const char* property : {"notify::resizable", "notify::maximized", "notify::fullscreened"}) {
    g_signal_connect_object(window, property, G_CALLBACK(changed), overlay, G_CONNECT_DEFAULT);
  }
  update_edges(window, GTK_OVERLAY(overlay));
}

}  // namespace tavelorn::host
