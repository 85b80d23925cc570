#include "host/bridges/core.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/records.hpp"
#include "host/application.hpp"

namespace tavelorn::host {
namespace {

// ---- events -----------------------------------------------------------------------------------

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

constexpr std::string_view kEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

std::optional<std::string> event_name(const Invocation& call) {
  const Json* args = std::get_if<Json>(&call.args);
  if (!args || !args->is_object()) return std::nullopt;
  const auto found = args->find("event");
  if (found == args->end() || !found->is_string()) return std::nullopt;
  std::string name = found->get<std::string>();
  if (!valid_event_name(name)) return std::nullopt;
  return name;
}

Json payload_of(const Invocation& call) {
  const Json* args = std::get_if<Json>(&call.args);
  if (!args || !args->is_object()) return nullptr;
  return args->value("payload", Json(nullptr));
}

// Whether an emit_to target names the one window: its label, or {kind, label} as the page's event
// client writes it. A kind or label that is not a text is an argument error (thrown as
// common::CommandFailure), like any other argument of the wrong type.
bool targets_main(const Json& target) {
  if (target.is_string()) return target.get<std::string>() == kMainWindow;
  if (target.is_null()) return false;
  if (!target.is_object()) {
    throw common::CommandFailure(common::argument_error_text(
        "emit_to", "target", common::invalid_type_text(target, "a window label or a target {kind, label}")));
  }
  auto text_of = [&target](const char* key) -> std::optional<std::string> {
    const auto found = target.find(key);
    if (found == target.end()) return std::nullopt;
    if (!found->is_string()) {
      throw common::CommandFailure(
          common::argument_error_text("emit_to", "target", common::invalid_type_text(*found, "a string")));
    }
    return found->get<std::string>();
  };
  const std::string kind = text_of("kind").value_or(std::string());
  const auto label = text_of("label");
  if (kind == "Any") return true;
  return label == kMainWindow &&
         (kind == "AnyLabel" || kind == "Window" || kind == "Webview" || kind == "WebviewWindow");
}

struct Listeners {
  std::mutex mutex;
  std::uint32_t next = 1;
  std::map<std::uint32_t, std::string> by_id;
};

void add_event_bridge(Application& app) {
  auto listeners = std::make_shared<Listeners>();
  Router& router = app.router();
  router.add_command("plugin:event|listen", [listeners](Invocation call) {
    const auto name = event_name(call);
    if (!name) return call.reply.reject(std::string(kEventNameText));
    std::lock_guard lock(listeners->mutex);
    const std::uint32_t id = listeners->next++;
    listeners->by_id.emplace(id, *name);
    call.reply.resolve(id);
  });
  router.add_command("plugin:event|unlisten", [listeners](Invocation call) {
    const auto name = event_name(call);
    if (!name) return call.reply.reject(std::string(kEventNameText));
    std::uint32_t id = 0;
    try {
      id = common::read_arg<std::uint32_t>(std::get_if<Json>(&call.args), "unlisten", "eventId");
    } catch (const common::CommandFailure& failure) {
      return call.reply.reject(std::string(failure.text()));
    }
    std::lock_guard lock(listeners->mutex);
    listeners->by_id.erase(id);
    call.reply.resolve(nullptr);
  });
  router.add_command("plugin:event|emit", [&app](Invocation call) {
    const auto name = event_name(call);
    if (!name) return call.reply.reject(std::string(kEventNameText));
    app.events().emit(*name, payload_of(call));
    call.reply.resolve(nullptr);
  });
  router.add_command("plugin:event|emit_to", [&app](Invocation call) {
    const auto name = event_name(call);
    if (!name) return call.reply.reject(std::string(kEventNameText));
    const Json& args = std::get<Json>(call.args);
    bool to_main = false;
    try {
      to_main = targets_main(args.value("target", Json(nullptr)));
    } catch (const common::CommandFailure& failure) {
      return call.reply.reject(std::string(failure.text()));
    }
    if (to_main) app.events().emit(*name, payload_of(call));
    call.reply.resolve(nullptr);
  });
}

// ---- window controls --------------------------------------------------------------------------

// The last press of a pointer button in the window, taken before the page sees it: a window move
// must be started with the press that began it.
struct PointerPress {
  GdkDevice* device = nullptr;  // owned reference
  guint button = 0;
  double x = 0, y = 0;  // surface coordinates
  guint32 time = 0;
  bool held = false;  // not released yet, and no move started with it

  ~PointerPress() { g_clear_object(&device); }
};

gboolean on_window_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* press = static_cast<PointerPress*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS) {
    GdkDevice* device = gdk_event_get_device(event);
    g_set_object(&press->device, device);
    press->button = gdk_button_event_get_button(event);
    if (!gdk_event_get_position(event, &press->x, &press->y)) press->x = press->y = 0;
    press->time = gdk_event_get_time(event);
    press->held = true;
  } else if (type == GDK_BUTTON_RELEASE && gdk_button_event_get_button(event) == press->button) {
    press->held = false;
  }
  return GDK_EVENT_PROPAGATE;
}

bool on_gtk_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

// Runs a window command on the GTK thread with the window it names.
using WindowAction = std::function<void(GtkWindow*, const Json& args, const Reply&)>;

CommandHandler window_command(Application& app, WindowAction action) {
  return [&app, action = std::move(action)](Invocation call) {
    auto run = [&app, action, args = std::move(call.args), reply = call.reply] {
      static const Json kNoArgs = Json::object();
      const Json* json = std::get_if<Json>(&args);
      const Json& object = json && json->is_object() ? *json : kNoArgs;
      if (const auto label = object.find("label"); label != object.end() && !label->is_null()) {
        if (!label->is_string() || label->get<std::string>() != kMainWindow) {
          return reply.reject("window not found: " +
                              (label->is_string() ? label->get<std::string>() : label->dump()));
        }
      }
      GtkWindow* window = app.main_window();
      if (!window) return reply.reject("the window \"main\" is not open");
      action(window, object, reply);
    };
    if (on_gtk_thread()) {
      run();
    } else {
      on_main_loop(std::move(run));
    }
  };
}

GdkToplevel* toplevel_of(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_TOPLEVEL(surface) ? GDK_TOPLEVEL(surface) : nullptr;
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

Json size_of(GtkWindow* window) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"width", gtk_widget_get_width(GTK_WIDGET(window)) * scale},
          {"height", gtk_widget_get_height(GTK_WIDGET(window)) * scale}};
}

const config::WindowConfig* main_config(const Application& app) {
  for (const auto& window : app.context().config.windows) {
    if (window.label == kMainWindow) return &window;
  }
  return nullptr;
}

void add_window_bridge(Application& app) {
  auto press = std::make_shared<PointerPress>();
  app.on_window_created([press](GtkWindow* window, WebKitWebView*) {
    GtkEventController* controller = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect(controller, "event", G_CALLBACK(on_window_event), press.get());
    // The controller keeps the press record alive as long as it lives.
    g_object_set_data_full(G_OBJECT(controller), "tavelorn-press", new std::shared_ptr<PointerPress>(press),
                           [](gpointer data) { delete static_cast<std::shared_ptr<PointerPress>*>(data); });
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
  });

  Router& router = app.router();
  const auto add = [&](const char* name, WindowAction action) {
    router.add_command(std::string("plugin:window|") + name, window_command(app, std::move(action)));
  };
  const auto query = [&](const char* name, std::function<Json(GtkWindow*)> read) {
    add(name, [read = std::move(read)](GtkWindow* window, const Json&, const Reply& reply) {
      reply.resolve(read(window));
    });
  };

  add("minimize", [](GtkWindow* window, const Json&, const Reply& reply) {
    gtk_window_minimize(window);
    reply.resolve(nullptr);
  });
  add("toggle_maximize", [](GtkWindow* window, const Json&, const Reply& reply) {
    toggle_maximize(window);
    reply.resolve(nullptr);
  });
  // The drag region's double press: only a window the user may resize changes size.
  add("internal_toggle_maximize", [](GtkWindow* window, const Json&, const Reply& reply) {
    if (gtk_window_get_resizable(window)) toggle_maximize(window);
    reply.resolve(nullptr);
  });
  add("close", [&app](GtkWindow*, const Json&, const Reply& reply) {
    reply.resolve(nullptr);
    // After the answer has gone: closing takes the page with it.
    on_main_loop([&app] {
      if (GtkWindow* window = app.main_window()) close_window(window);
    });
  });
  add("start_dragging", [press](GtkWindow* window, const Json&, const Reply& reply) {
    GdkToplevel* toplevel = toplevel_of(window);
    // Only a primary press that is still held moves the window; a click that ended already would
    // leave the window stuck to the pointer.
    if (toplevel && press->held && press->device && press->button == GDK_BUTTON_PRIMARY) {
      press->held = false;
      gdk_toplevel_begin_move(toplevel, press->device, static_cast<int>(press->button), press->x, press->y,
                              press->time);
    }
    reply.resolve(nullptr);
  });

  query("is_maximized",
        [](GtkWindow* window) { return Json(static_cast<bool>(gtk_window_is_maximized(window))); });
  query("is_minimized", [](GtkWindow* window) {
    GdkToplevel* toplevel = toplevel_of(window);
    return Json(toplevel && (gdk_toplevel_get_state(toplevel) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0);
  });
  query("is_fullscreen",
        [](GtkWindow* window) { return Json(static_cast<bool>(gtk_window_is_fullscreen(window))); });
  query("is_focused",
        [](GtkWindow* window) { return Json(static_cast<bool>(gtk_window_is_active(window))); });
  query("is_visible", [](GtkWindow* window) {
    return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))));
  });
  query("is_decorated",
        [](GtkWindow* window) { return Json(static_cast<bool>(gtk_window_get_decorated(window))); });
  query("is_resizable",
        [](GtkWindow* window) { return Json(static_cast<bool>(gtk_window_get_resizable(window))); });
  query("is_closable",
        [](GtkWindow* window) { return Json(static_cast<bool>(gtk_window_get_deletable(window))); });
  query("is_enabled", [](GtkWindow* window) {
    return Json(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(window))));
  });
  const config::WindowConfig* config = main_config(app);
  const bool maximizable = !config || config->maximizable;
  const bool minimizable = !config || config->minimizable;
  query("is_maximizable", [maximizable](GtkWindow*) { return Json(maximizable); });
  query("is_minimizable", [minimizable](GtkWindow*) { return Json(minimizable); });
  query("title", [](GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    return Json(title ? title : "");
  });
  query("scale_factor", [](GtkWindow* window) {
    return Json(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window))));
  });
  query("inner_size", size_of);
  query("outer_size", size_of);
  query("get_all_windows", [](GtkWindow*) { return Json::array({kMainWindow}); });

  add("set_resizable", [](GtkWindow* window, const Json& args, const Reply& reply) {
    const auto value = args.find("value");
    if (value == args.end() || !value->is_boolean()) {
      return reply.reject("invalid args `value` for command `set_resizable`: expected a boolean");
    }
    gtk_window_set_resizable(window, value->get<bool>());
    reply.resolve(nullptr);
  });
  add("set_size", [](GtkWindow* window, const Json& args, const Reply& reply) {
    // {width, height} in logical pixels, or wrapped as {Logical: …} or {Physical: …}.
    const auto value = args.find("value");
    const Json* size = value != args.end() ? &*value : nullptr;
    double divisor = 1;
    if (size && size->is_object() && size->contains("Logical")) {
      size = &(*size)["Logical"];
    } else if (size && size->is_object() && size->contains("Physical")) {
      size = &(*size)["Physical"];
      divisor = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    }
    const auto dimension = [&](const char* key) -> std::optional<int> {
      if (!size || !size->is_object()) return std::nullopt;
      const auto found = size->find(key);
      if (found == size->end() || !found->is_number() || !std::isfinite(found->get<double>()))
        return std::nullopt;
      const double pixels = found->get<double>() / divisor;
      if (pixels < 1 || pixels > 100'000) return std::nullopt;
      return static_cast<int>(std::lround(pixels));
    };
    const auto width = dimension("width"), height = dimension("height");
    if (!width || !height) {
      return reply.reject("invalid args `value` for command `set_size`: expected a size {width, height}");
    }
    gtk_window_set_default_size(window, *width, *height);
    reply.resolve(nullptr);
  });
}

// ---- the application bridge's remaining commands ----------------------------------------------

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
