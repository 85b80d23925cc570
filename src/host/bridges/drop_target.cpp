// Files dropped on the window: a drop target in front of the web view that tells the page of a
// drag of files coming over the window, moving, leaving and being dropped.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/application.hpp"
#include "host/bridges/drag.hpp"
#include "host/bridges/drag_internal.hpp"

namespace tavelorn::host {
namespace {

Json position(double x, double y, int scale) {
  return Json{{"x", std::lround(x * scale)}, {"y", std::lround(y * scale)}};
}

struct DropSite {
  Application* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  Json position_at(double x, double y) const {
    // From the window's coordinates to the web view's, which the page's coordinates start from.
    double view_x = x, view_y = y;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_translate_coordinates(window, GTK_WIDGET(view), x, y, &view_x, &view_y);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return position(view_x, view_y, gtk_widget_get_scale_factor(window));
  }
};

std::vector<std::string> local_paths(const GValue* value) {
  std::vector<std::string> paths;
  if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
  if (!list) return paths;
  GSList* files = gdk_file_list_get_files(list);
  for (GSList* item = files; item; item = item->next) {
    if (char* path = g_file_get_path(G_FILE(item->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free(files);
  return paths;
}

GdkDragAction on_drop_enter(GtkDropTarget*, double x, double y, gpointer data) {
  auto* site = static_cast<DropSite*>(data);
  site->app->events().emit(std::string(kDragEnterEvent), Json{{"position", site->position_at(x, y)}});
  return GDK_ACTION_COPY;
}

GdkDragAction on_drop_motion(GtkDropTarget*, double x, double y, gpointer data) {
  auto* site = static_cast<DropSite*>(data);
  site->app->events().emit(std::string(kDragOverEvent), Json{{"position", site->position_at(x, y)}});
  return GDK_ACTION_COPY;
}

void on_drop_leave(GtkDropTarget*, gpointer data) {
  auto* site = static_cast<DropSite*>(data);
  site->app->events().emit(std::string(kDragLeaveEvent), Json::object());
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
  auto* site = static_cast<DropSite*>(data);
  Json payload{{"paths", local_paths(value)}, {"position", site->position_at(x, y)}};
  site->app->events().emit(std::string(kDragDropEvent), std::move(payload));
  return TRUE;
}

}  // namespace

// Files dragged over the window go to the page: the target sits on the window and listens in the
// capture phase, so it sees the drag before the web view (which would open a dropped file).
void add_drop_target(Application& app, GtkWindow* window, WebKitWebView* view) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  auto* site = new DropSite{&app, GTK_WIDGET(window), view};
  g_object_set_data_full(G_OBJECT(target), "tavelorn-drop-site", site,
                         [](gpointer data) { delete static_cast<DropSite*>(data); });
  g_signal_connect(target, "enter", G_CALLBACK(on_drop_enter), site);
  g_signal_connect(target, "motion", G_CALLBACK(on_drop_motion), site);
  g_signal_connect(target, "leave", G_CALLBACK(on_drop_leave), site);
  g_signal_connect(target, "drop", G_CALLBACK(on_drop), site);
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(target));
}

}  // namespace tavelorn::host
