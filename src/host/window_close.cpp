// How the main window goes: every close (its own button in the page, the window manager's close, a
// signal, the end of the session) is held until the page has stored what was typed, then goes ahead.

#include "host/window_close.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/bridges/core.hpp"
#include "host/window_channel.hpp"

namespace tavelorn::host {

bool KeyPresses::is_new(guint32 time, guint keycode) {
  // Times are the display's milliseconds, which wrap: what matters is which of two is the later.
  const auto later = static_cast<std::int32_t>(time - last_time_);
  if (seen_any_ && later < 0) return false;
  if (seen_any_ && later == 0) {
    if (std::find(at_last_time_.begin(), at_last_time_.end(), keycode) != at_last_time_.end()) return false;
  } else {
    at_last_time_.clear();
    last_time_ = time;
    seen_any_ = true;
  }
  at_last_time_.push_back(keycode);
  return true;
}

namespace {

constexpr const char* kStateKey = "tavelorn-close-state";

// What the close of one window knows: the keys the window took since its page was loaded (the page
// waits for them before it stores its files), whether the page is being asked, and whether it said
// the window may go.
struct CloseState {
  Application::Impl* impl = nullptr;
  unsigned keys = 0;
  KeyPresses counted{};
  bool asking = false;
  bool allowed = false;
  guint logout_cookie = 0;
};

CloseState* state_of(GtkWindow* window) {
  return static_cast<CloseState*>(g_object_get_data(G_OBJECT(window), kStateKey));
}

void run_close_hooks(Application::Impl& impl, GtkWindow* window) {
  for (const auto& callback : impl.close_requested) {
    try {
      callback(std::string(kMainWindow), window);
    } catch (const std::exception& error) {
      g_printerr("tavelorn: while closing the window: %s\n", error.what());
    }
  }
}

// The page's answer has come (or the page is gone): the window goes unless the page asked to keep it.
void close_now(GtkWindow* window) {
  CloseState* state = state_of(window);
  if (!state) return;
  state->asking = false;
  state->allowed = true;
  close_window(window);
}

struct PendingAnswer {
  explicit PendingAnswer(GtkWindow* window) { g_weak_ref_init(&ref, window); }
  ~PendingAnswer() { g_weak_ref_clear(&ref); }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  GWeakRef ref;
};

void on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bool keep_open = false;
  if (value) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      keep_open = std::strcmp(text, "stay") == 0;
      g_free(text);
    }
    g_object_unref(value);
  } else {
    // The page could not answer (its process ended, or it has no runtime): nothing more can be stored.
    g_printerr("tavelorn: the page did not answer the close: %s\n", error ? error->message : "no answer");
  }
  g_clear_error(&error);
  auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&pending->ref));
  delete pending;
  if (!window) return;
  if (CloseState* state = state_of(window); keep_open && state) {
    state->asking = false;  // the page shows why, and the student decides
  } else {
    close_now(window);
  }
  g_object_unref(window);
}

// Asks the page to store every pending change once it has taken the keys the window passed on
// before the close. It answers "close", or "stay" when something could not be stored and the
// student chose to keep the window.
void ask_page(GtkWindow* window, WebKitWebView* view, CloseState& state) {
  state.asking = true;
  const std::string keys = std::to_string(state.keys);
  call_in_page(view,
               "const ipc = window.__TAVELORN_IPC__;"
               "return ipc && ipc.closing ? ipc.closing(Number(keys)) : 'close';",
               {{"keys", &keys}}, on_page_answered, new PendingAnswer(window));
}

gboolean on_close_request(GtkWindow* window, gpointer) {
  CloseState* state = state_of(window);
  if (!state) return FALSE;
  if (!state->allowed) {
    if (state->asking) return TRUE;  // the page is storing, or the student is deciding
    WebKitWebView* view = state->impl->web_view;
    if (view && webkit_web_view_get_is_web_process_responsive(view) && webkit_web_view_get_uri(view)) {
      ask_page(window, view, *state);
      return TRUE;
    }
  }
  run_close_hooks(*state->impl, window);
  return FALSE;
}

// A page that stops answering while it is asked cannot store anything more: the close goes ahead.
void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  CloseState* state = state_of(window);
  if (state && state->asking && !webkit_web_view_get_is_web_process_responsive(view)) close_now(window);
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint, guint keycode, GdkModifierType,
                        gpointer data) {
  auto* state = static_cast<CloseState*>(data);
  // A key the page left unhandled and that comes back is not counted again.
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
  if (state->counted.is_new(event ? gdk_event_get_time(event) : 0, keycode)) state->keys += 1;
  return GDK_EVENT_PROPAGATE;
}

// The window hands the page keys one at a time, each once the page is done with the one before, and
// mouse events the same way on a line of their own: a press can overtake keys typed before it, and keys
// typed after it can overtake the press. Each press on the page tells the page first how many keys came
// before it, so that the page puts them back in order.
gboolean on_window_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* state = static_cast<CloseState*>(data);
  WebKitWebView* view = state->impl->web_view;
  if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS && view) {
    // Where the press is on the page, so that the page knows it when it comes (the word may come after it).
    double x = -1, y = -1;
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(view));
    if (native && gdk_event_get_position(event, &x, &y)) {
      double margin_x = 0, margin_y = 0;
      gtk_native_get_surface_transform(native, &margin_x, &margin_y);
      if (!gtk_widget_translate_coordinates(GTK_WIDGET(native), GTK_WIDGET(view), x - margin_x, y - margin_y,
                                            &x, &y))
        x = y = -1;
    }
    const std::string keys = std::to_string(state->keys);
    const std::string at_x = std::to_string(x), at_y = std::to_string(y);
    call_in_page(view,
                 "const ipc = window.__TAVELORN_IPC__;"
                 "if (ipc && ipc.pressing) ipc.pressing(Number(keys), Number(x), Number(y));",
                 {{"keys", &keys}, {"x", &at_x}, {"y", &at_y}});
  }
  return GDK_EVENT_PROPAGATE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new page counts its keys from nought.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The presses seen are kept: one of the last page's coming back is none of the new page's.
  static_cast<CloseState*>(data)->keys = 0;
}

// The session is ending: it waits while the window stores its files and closes.
void on_query_end(GtkApplication* app, gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  CloseState* state = state_of(window);
  if (!state) return;
  if (state->logout_cookie == 0)
    state->logout_cookie = gtk_application_inhibit(app, window, GTK_APPLICATION_INHIBIT_LOGOUT,
                                                   "Saving your work before closing");
  gtk_window_close(window);
}

}  // namespace

void hold_window_close(Application::Impl& impl, GtkWindow* window, WebKitWebView* view) {
  auto* state = new CloseState{.impl = &impl, .counted = {}};
  g_object_set_data_full(G_OBJECT(window), kStateKey, state,
                         [](gpointer data) { delete static_cast<CloseState*>(data); });
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), nullptr);

  // Every key press the window hands on goes to the page: counted before anything else sees it.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), state);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
  // Only presses on the page itself: those on the window's edges never come in there.
  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(presses, "event", G_CALLBACK(on_window_event), state);
  gtk_widget_add_controller(GTK_WIDGET(view), presses);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect_object(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                          window, G_CONNECT_DEFAULT);
  if (impl.gtk_app) {
    g_signal_connect_object(impl.gtk_app, "query-end", G_CALLBACK(on_query_end), window, G_CONNECT_DEFAULT);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
                       auto* impl = static_cast<Application::Impl*>(data);
                       CloseState* state = state_of(GTK_WINDOW(window));
                       if (state && state->logout_cookie && impl->gtk_app)
                         gtk_application_uninhibit(impl->gtk_app, state->logout_cookie);
                     }),
                     &impl);
  }
}

}  // namespace tavelorn::host
