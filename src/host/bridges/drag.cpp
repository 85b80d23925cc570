// The drag bridge: files dragged out of the window to other programs (start_drag), and the drop
// target put on each window as it is made.

#include "host/bridges/drag.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/os_error.hpp"
#include "common/result.hpp"
#include "host/application.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/drag_internal.hpp"

namespace tavelorn::host {
namespace {

// The primary button's press on the window, taken before the page sees it: a drag starts from the
// press that is still held.
struct HeldPress {
  // Kept after the release, so it can be set while held is false; start_drag tests both.
  GdkDevice* device = nullptr;  // owned reference
  double x = 0, y = 0;          // surface coordinates
  bool held = false;

  ~HeldPress() { g_clear_object(&device); }
};

// Reacts only to the primary button and passes each event on, so the page still gets its clicks.
// data is the HeldPress that add_drag_bridge connects.
gboolean on_window_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* press = static_cast<HeldPress*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS && gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
    // g_set_object takes a reference to the new device and drops the one before, so repeated
    // presses leak nothing.
    g_set_object(&press->device, gdk_event_get_device(event));
    if (!gdk_event_get_position(event, &press->x, &press->y)) press->x = press->y = 0;
    press->held = true;
  } else if (type == GDK_BUTTON_RELEASE && gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
    press->held = false;
  }
  return GDK_EVENT_PROPAGATE;
}

// One drag on its way; it reports its end once and then goes.
struct DragOut {
  Application* app = nullptr;
  GdkDrag* drag = nullptr;  // owned reference
  std::optional<std::string> channel;

  // Both endings come here, "dnd-finished" with true and "cancel" with false. The handlers are
  // disconnected first, so that a signal sent while the drag closes cannot enter again and free
  // the object twice. The page is told before the delete because app and channel are read from
  // this object; nothing may touch it afterwards.
  void end(bool dropped) {
    g_signal_handlers_disconnect_by_data(drag, this);
    gdk_drag_drop_done(drag, dropped);
    if (channel) app->events().emit(*channel, Json{{"result", dropped ? "Dropped" : "Cancelled"}});
    g_object_unref(drag);
    delete this;
  }
};

// The checked form of the page's argument. Copying is deleted because a copy would release the
// same list and texture twice. The destructor also frees a half-filled request when
// read_drag_request gives up early.
struct DragRequest {
  GdkFileList* files = nullptr;  // owned
  GdkTexture* image = nullptr;   // owned; null: the system's own drag image
  GdkDragAction action = GDK_ACTION_COPY;
  std::optional<std::string> channel;

  DragRequest() = default;
  DragRequest(const DragRequest&) = delete;
  DragRequest& operator=(const DragRequest&) = delete;
  ~DragRequest() {
    // The file list is a boxed value, not a GObject, so an unref would be wrong for it.
    if (files) g_boxed_free(GDK_TYPE_FILE_LIST, files);
    g_clear_object(&image);
  }
};

std::string argument_error(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `start_drag`: " + std::string(reason);
}

// Reads start_drag's argument, or the text the call fails with.
common::Result<std::unique_ptr<DragRequest>> read_drag_request(const Arguments& args) {
  // An argument that is not a JSON object is read as an empty one and so fails with the items
  // text. The empty object is static because object refers to it.
  static const Json kNoArgs = Json::object();
  const Json* json = std::get_if<Json>(&args);
  const Json& object = json && json->is_object() ? *json : kNoArgs;
  auto request = std::make_unique<DragRequest>();

  const auto items = object.find("items");
  const std::string not_paths = argument_error("items", "expected a list of one or more absolute paths");
  if (items == object.end() || !items->is_array() || items->empty()) return common::fail(not_paths);
  GSList* files = nullptr;
  // Until the file list is made, nothing else owns these files, so each refusal in the loop must
  // go through here. files is captured by reference because every prepend changes its head.
  const auto refuse = [&files](std::string text) {
    g_slist_free_full(files, g_object_unref);
    return common::fail(std::move(text));
  };
  for (const Json& item : *items) {
    // The type test comes first, since get_ref throws on a value that is not a string.
    if (!item.is_string() || !g_path_is_absolute(item.get_ref<const std::string&>().c_str())) {
      return refuse(not_paths);
    }
    const std::string& path = item.get_ref<const std::string&>();
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link can be dragged even when its target is
    // gone. One missing path refuses the whole call.
    if (::lstat(path.c_str(), &status) != 0) {
      return refuse("cannot drag " + path + ": " + common::os_error_text(errno));
    }
    files = g_slist_prepend(files, g_file_new_for_path(path.c_str()));
  }
  // Prepending gathered the items backwards: "/a", "/b" stands as "/b", "/a" until this turns it
  // round.
  files = g_slist_reverse(files);
  request->files = gdk_file_list_new_from_list(files);
  g_slist_free_full(files, g_object_unref);

  if (const auto image = object.find("image"); image != object.end() && !image->is_null()) {
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    const std::string* text = image->is_string() ? &image->get_ref<const std::string&>() : nullptr;
    if (text && text->starts_with(kPrefix)) {
      gsize size = 0;
      guchar* png = g_base64_decode(text->c_str() + kPrefix.size(), &size);
      GBytes* bytes = g_bytes_new_take(png, size);
      // No error is asked for: undecodable data leaves image null and meets the same refusal as a
      // wrong prefix.
      request->image = gdk_texture_new_from_bytes(bytes, nullptr);
      g_bytes_unref(bytes);
    }
    if (!request->image) {
      return common::fail(
          argument_error("image", "expected a PNG image as a data address (data:image/png;base64,…)"));
    }
  }

  if (const auto mode = object.find("mode"); mode != object.end() && !mode->is_null()) {
    if (*mode == "copy") {
      request->action = GDK_ACTION_COPY;
    } else if (*mode == "move") {
      request->action = GDK_ACTION_MOVE;
    } else {
      return common::fail(argument_error("mode", "expected \"copy\" or \"move\""));
    }
  }

  if (const auto channel = object.find("onEvent"); channel != object.end() && !channel->is_null()) {
    if (!channel->is_string() || !is_valid_event_name(channel->get<std::string>())) {
      return common::fail(argument_error("onEvent", "expected an event name"));
    }
    request->channel = channel->get<std::string>();
  }
  return request;
}

// Starts the drag on the main thread; answers the call.
void start_drag(Application& app, HeldPress& press, const DragRequest& request, const Reply& reply) {
  GtkWindow* window = app.main_window();
  if (!window) return reply.reject("the window \"main\" is not open");
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  constexpr std::string_view kNotHeld =
      "a drag can only start while the primary button is held on the window";
  if (!surface || !press.held || !press.device) return reply.reject(std::string(kNotHeld));
  double x = 0, y = 0;
  GdkModifierType buttons{};
  // Asks for the pointer's present place and buttons; held alone only tells what this window's
  // events have shown.
  gdk_surface_get_device_position(surface, press.device, &x, &y, &buttons);
  // The press may have ended where this window did not see it.
  if (!(buttons & GDK_BUTTON1_MASK)) {
    press.held = false;
    return reply.reject(std::string(kNotHeld));
  }

  GdkContentProvider* content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, request.files);
  // The offset runs from the pointer back to the press: pressed at (100, 50) with the pointer now
  // at (110, 54), it is (-10, -4).
  GdkDrag* drag = gdk_drag_begin(surface, press.device, content, request.action, press.x - x, press.y - y);
  g_object_unref(content);
  if (!drag) return reply.reject("the drag could not be started");
  press.held = false;  // the drag has the pointer now; its release ends the drag
  if (request.image) gtk_drag_icon_set_from_paintable(drag, GDK_PAINTABLE(request.image), 0, 0);

  // Takes over the reference from gdk_drag_begin and frees itself in end, whichever of the two
  // signals comes.
  auto* out = new DragOut{&app, drag, request.channel};
  g_signal_connect(drag, "dnd-finished",
                   G_CALLBACK(+[](GdkDrag*, gpointer data) { static_cast<DragOut*>(data)->end(true); }), out);
  g_signal_connect(drag, "cancel", G_CALLBACK(+[](GdkDrag*, GdkDragCancelReason, gpointer data) {
                     static_cast<DragOut*>(data)->end(false);
                   }),
                   out);
  // Answers only that the drag has begun; its result goes out later on the channel.
  reply.resolve(nullptr);
}

}  // namespace

// One HeldPress is shared by the window controllers, which record the press, and the command,
// which needs it. Both use it on the main thread, so it has no lock.
void add_drag_bridge(Application& app) {
  auto press = std::make_shared<HeldPress>();
  app.on_window_created([&app, press](GtkWindow* window, WebKitWebView* view) {
    add_drop_target(app, window, view);
    GtkEventController* controller = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect(controller, "event", G_CALLBACK(on_window_event), press.get());
    // The controller keeps the press record alive as long as it lives.
    g_object_set_data_full(G_OBJECT(controller), "tavelorn-held-press", new std::shared_ptr<HeldPress>(press),
                           [](gpointer data) { delete static_cast<std::shared_ptr<HeldPress>*>(data); });
    // The widget takes ownership of the controller, so there is no unref here.
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
  });

  app.router().add_command("plugin:drag|start_drag", [&app, press](Invocation call) {
    // Arguments are checked on the calling thread, so a bad call is refused without a trip to the
    // main loop.
    auto read = read_drag_request(call.args);
    if (!read) return call.reply.reject(read.failure());
    // Shared so that the request lives until run has been executed, which may be after this
    // handler returns.
    std::shared_ptr<DragRequest> request = std::move(read).value();
    const auto run = [&app, press, request, reply = call.reply] { start_drag(app, *press, *request, reply); };
    // GTK may only be used from the main thread: a call already there runs at once, others are
    // queued to it.
    if (g_main_context_is_owner(g_main_context_default())) {
      run();
    } else {
      on_main_loop(run);
    }
  });
}

}  // namespace tavelorn::host
