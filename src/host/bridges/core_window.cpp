// The window bridge: the controls and queries of the window "main", run on GTK's thread.

#include <gtk/gtk.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/application.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/core_internal.hpp"

namespace tavelorn::host {
namespace {

// The last press of a pointer button in the window, taken before the page sees it: a window move
// must be started with the press that began it.
struct PointerPress {
  GdkDevice* device = nullptr;  // owned reference
  guint button = 0;
  double x = 0, y = 0;  // surface coordinates
  guint32 time = 0;
  bool held = false;  // not released yet, and no move started with it

  // g_clear_object accepts null, so a record that never saw a press is fine. The record is shared
  // by pointer and not copied, since a copy would release the same device reference twice.
  ~PointerPress() { g_clear_object(&device); }
};

gboolean on_window_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* press = static_cast<PointerPress*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS) {
    GdkDevice* device = gdk_event_get_device(event);
    // Takes a reference to the new device and drops the one to the previous device.
    g_set_object(&press->device, device);
    press->button = gdk_button_event_get_button(event);
    // Without a position the coordinates fall back to the surface's origin, so values from an
    // earlier press are not kept.
    if (!gdk_event_get_position(event, &press->x, &press->y)) press->x = press->y = 0;
    press->time = gdk_event_get_time(event);
    press->held = true;
  } else if (type == GDK_BUTTON_RELEASE && gdk_button_event_get_button(event) == press->button) {
    // Only the recorded button ends the press. If a second button goes down while the first is
    // held, the record follows the second, and releasing the first changes nothing.
    press->held = false;
  }
  // The event is only observed here; the widgets below still receive it.
  return GDK_EVENT_PROPAGATE;
}

// The running main loop owns the default context. When no thread owns it, this is false even on
// the main thread, and the command is queued instead.
bool on_gtk_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

// Runs a window command on the GTK thread with the window it names.
using WindowAction = std::function<void(GtkWindow*, const Json& args, const Reply&)>;

// Wraps an action so that it runs on the GTK thread, with the label checked and the window known
// to exist. The action must answer through the reply it is given.
CommandHandler window_command(Application& app, WindowAction action) {
  return [&app, action = std::move(action)](Invocation call) {
    // The closure owns the arguments, the reply and a copy of the action, so it can run after the
    // handler has returned. The action is copied, not moved, because later calls need it too.
    auto run = [&app, action, args = std::move(call.args), reply = call.reply] {
      static const Json kNoArgs = Json::object();
      const Json* json = std::get_if<Json>(&args);
      // Arguments that are not an object count as empty, so commands without required arguments
      // still work.
      const Json& object = json && json->is_object() ? *json : kNoArgs;
      // A missing or null label means the main window. "other" is rejected as "window not found:
      // other", and a label that is not a text is shown as its JSON.
      if (const auto label = object.find("label"); label != object.end() && !label->is_null()) {
        if (!label->is_string() || label->get<std::string>() != kMainWindow) {
          return reply.reject("window not found: " +
                              (label->is_string() ? label->get<std::string>() : label->dump()));
        }
      }
      // Looked up when the command runs, not when it is queued, because the window may close in
      // between.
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

// There is no surface until the window is realized, so callers must handle null. The pointer is
// borrowed from the window.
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

// GTK measures in logical pixels: a window of 800 by 600 at scale 2 gives 1600 by 1200.
Json size_of(GtkWindow* window) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"width", gtk_widget_get_width(GTK_WIDGET(window)) * scale},
          {"height", gtk_widget_get_height(GTK_WIDGET(window)) * scale}};
}

// Null when the configuration lists no window labelled "main". The pointer refers into the
// application's own context.
const config::WindowConfig* main_config(const Application& app) {
  for (const auto& window : app.context().config.windows) {
    if (window.label == kMainWindow) return &window;
  }
  return nullptr;
}

}  // namespace

void add_window_bridge(Application& app) {
  // One record joins the two sides: the window's event controller writes it and start_dragging
  // reads it.
  auto press = std::make_shared<PointerPress>();
  app.on_window_created([press](GtkWindow* window, WebKitWebView*) {
    GtkEventController* controller = gtk_event_controller_legacy_new();
    // In the capture phase events reach the window before its children, so a press is recorded
    // even if the page then handles it.
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect(controller, "event", G_CALLBACK(on_window_event), press.get());
    // The controller keeps the press record alive as long as it lives.
    g_object_set_data_full(G_OBJECT(controller), "tavelorn-press", new std::shared_ptr<PointerPress>(press),
                           [](gpointer data) { delete static_cast<std::shared_ptr<PointerPress>*>(data); });
    // The window takes ownership of the controller, so it is not released here.
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
  });

  Router& router = app.router();
  const auto add = [&](const char* name, WindowAction action) {
    router.add_command(std::string("plugin:window|") + name, window_command(app, std::move(action)));
  };
  // Registers a command that takes no arguments of its own and answers with what read returns for
  // the window.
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
      // The window is looked up again because it may have gone before this queued step runs.
      if (GtkWindow* window = app.main_window()) close_window(window);
    });
  });
  add("start_dragging", [press](GtkWindow* window, const Json&, const Reply& reply) {
    GdkToplevel* toplevel = toplevel_of(window);
    // Only a primary press that is still held moves the window; a click that ended already would
    // leave the window stuck to the pointer.
    if (toplevel && press->held && press->device && press->button == GDK_BUTTON_PRIMARY) {
      // Uses the press up: a second call before a new press starts no move.
      press->held = false;
      gdk_toplevel_begin_move(toplevel, press->device, static_cast<int>(press->button), press->x, press->y,
                              press->time);
    }
    reply.resolve(nullptr);
  });

  query("is_maximized",
        [](GtkWindow* window) { return Json(static_cast<bool>(gtk_window_is_maximized(window))); });
  query("is_minimized", [](GtkWindow* window) {
    // The minimized state is read from the surface, so a window not yet realized counts as not
    // minimized.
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
  // Read once at registration and captured by value. A window without a configuration entry counts
  // as both maximizable and minimizable.
  const config::WindowConfig* config = main_config(app);
  const bool maximizable = !config || config->maximizable;
  const bool minimizable = !config || config->minimizable;
  query("is_maximizable", [maximizable](GtkWindow*) { return Json(maximizable); });
  query("is_minimizable", [minimizable](GtkWindow*) { return Json(minimizable); });
  query("title", [](GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    // GTK returns null for a window without a title, which becomes an empty text.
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
    // Nothing is converted: 1 or "true" is refused like a missing value.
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
    // The const lookup by key requires the key to exist, hence the contains test first. If both
    // wrappers are present, Logical wins.
    if (size && size->is_object() && size->contains("Logical")) {
      size = &(*size)["Logical"];
    } else if (size && size->is_object() && size->contains("Physical")) {
      size = &(*size)["Physical"];
      // Device pixels are divided down to the logical ones GTK expects: a Physical width of 1600
      // at scale 2 becomes 800.
      divisor = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    }
    // Gives no value for a missing, non-numeric or non-finite entry, or one outside 1 to 100000
    // logical pixels.
    const auto dimension = [&](const char* key) -> std::optional<int> {
      if (!size || !size->is_object()) return std::nullopt;
      const auto found = size->find(key);
      if (found == size->end() || !found->is_number() || !std::isfinite(found->get<double>()))
        return std::nullopt;
      const double pixels = found->get<double>() / divisor;
      // The range is tested before rounding, so the result fits an int. 0.6 is refused although it
      // would round to 1, and a Physical 801 at scale 2 is 400.5 and becomes 401.
      if (pixels < 1 || pixels > 100'000) return std::nullopt;
      return static_cast<int>(std::lround(pixels));
    };
    const auto width = dimension("width"), height = dimension("height");
    // Both dimensions must be valid; one good value alone changes nothing.
    if (!width || !height) {
      return reply.reject("invalid args `value` for command `set_size`: expected a size {width, height}");
    }
    // GTK 4 has no separate resize call; a new default size also applies to a window already
    // shown.
    gtk_window_set_default_size(window, *width, *height);
    reply.resolve(nullptr);
  });
}

}  // namespace tavelorn::host
