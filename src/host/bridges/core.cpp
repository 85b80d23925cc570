// The core bridges put together (events, window controls, and the application bridge's remaining
// commands), the answer of granted commands that mean nothing here, and the window's close request.

#include "host/bridges/core.hpp"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "host/application.hpp"
#include "host/bridges/core_internal.hpp"

namespace tavelorn::host {
namespace {

void add_app_commands(Router& router) {
  router.add_command("plugin:app|bundle_type", [](Invocation call) { call.reply.resolve(nullptr); });
  router.add_command("plugin:app|supports_multiple_windows",
                     [](Invocation call) { call.reply.resolve(false); });
  router.add_command("plugin:app|" + std::string(config::kHostVersionCommand),
                     [](Invocation call) { call.reply.resolve(std::string(kHostVersion)); });
}

// Granted commands that mean nothing here still answer, after the access check, with one text.
void add_unsupported_commands(Application& app) {
  static constexpr std::string_view kBridges[] = {"event",
                                                  "image",
                                                  "menu",
                                                  "path",
                                                  "resources",
                                                  "tray",
                                                  "webview",
                                                  "window",
                                                  "app|register_listener",
                                                  "app|remove_listener"};
  for (const auto& [key, grants] : app.context().permissions.allowed_commands) {
    const std::string_view name = std::string_view(key).substr(std::string_view("plugin:").size());
    for (const std::string_view bridge : kBridges) {
      const bool whole_bridge = bridge.find('|') == std::string_view::npos;
      if (whole_bridge ? name.starts_with(std::string(bridge) + "|") : name == bridge) {
        app.router().add_command(key,
                                 [](Invocation call) { call.reply.reject(std::string(kNotSupportedText)); });
      }
    }
  }
}

}  // namespace

void close_window(GtkWindow* window) {
  if (gtk_widget_get_realized(GTK_WIDGET(window))) return gtk_window_close(window);
  // GTK ignores a close request for a window that was never shown: make the request ourselves.
  g_object_ref(window);
  gboolean held = FALSE;
  g_signal_emit_by_name(window, "close-request", &held);
  if (!held) gtk_window_destroy(window);
  g_object_unref(window);
}

void add_core_bridges(Application& app) {
  add_unsupported_commands(app);  // first: the commands below take their names over
  add_event_bridge(app);
  add_window_bridge(app);
  add_app_commands(app.router());
}

}  // namespace tavelorn::host
