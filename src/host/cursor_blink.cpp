/*
 * Mirrors two GTK settings onto the root element of a web view's page. A Followed record hangs on
 * the view as object data and holds the values last sent and the user script now installed.
 * follow_cursor_blink creates it and connects the handlers; on_settings_changed compares the
 * settings with it, swaps the script for later pages and runs the same text in the page already
 * shown.
 */
#include "host/cursor_blink.hpp"

namespace tavelorn::host {
namespace {

// What a view was last told, and the script that tells every page it loads.
struct Followed {
  CursorBlink blink;
  // A reference of our own, beside the one the content manager takes; null until give_script first
  // runs.
  WebKitUserScript* script = nullptr;
  ~Followed() {
    if (script) webkit_user_script_unref(script);
  }
};

constexpr const char* kFollowedKey = "tavelorn-cursor-blink";

void give_script(WebKitWebView* view, Followed& followed) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Added scripts pile up, so without this removal later pages would run the stale script as well
  // as the new one.
  if (followed.script) {
    webkit_user_content_manager_remove_script(content, followed.script);
    webkit_user_script_unref(followed.script);
  }
  const std::string source = cursor_blink_script(followed.blink);
  followed.script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, followed.script);
}

void on_settings_changed(GtkSettings* settings, GParamSpec*, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  auto* followed = static_cast<Followed*>(g_object_get_data(G_OBJECT(view), kFollowedKey));
  const CursorBlink blink = cursor_blink_of(settings);
  // A notification need not bring a new value; equal values skip both the swap and the evaluation.
  if (!followed || followed->blink == blink) return;
  followed->blink = blink;
  give_script(view, *followed);  // for the pages loaded from now on
  const std::string source = cursor_blink_script(blink);
  webkit_web_view_evaluate_javascript(view, source.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

CursorBlink cursor_blink_of(GtkSettings* settings) {
  gboolean blinks = TRUE;
  gint timeout = 10;
  // g_object_get writes an int-sized gboolean, so it must not be given the address of a bool.
  g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout, nullptr);
  return {blinks != FALSE, timeout};
}

std::string cursor_blink_script(const CursorBlink& blink) {
  // For {false, 10} the root gets data-cursor-blink "off" and data-cursor-blink-timeout "10". The
  // inserted values are a fixed word and an integer, so nothing needs escaping.
  return std::string("(() => { const root = document.documentElement; root.dataset.cursorBlink = \"") +
         (blink.blinks ? "on" : "off") + "\"; root.dataset.cursorBlinkTimeout = \"" +
         std::to_string(blink.timeout_seconds) + "\"; })();";
}

void follow_cursor_blink(WebKitWebView* view, GdkDisplay* display) {
  GtkSettings* settings = gtk_settings_get_for_display(display);
  auto* followed = new Followed{cursor_blink_of(settings)};
  g_object_set_data_full(G_OBJECT(view), kFollowedKey, followed,
                         [](gpointer data) { delete static_cast<Followed*>(data); });
  give_script(view, *followed);
  // The settings outlive the view: the handlers go with the view.
  for (const char* signal : {"notify::gtk-cursor-blink", "notify::gtk-cursor-blink-timeout"}) {
    g_signal_connect_object(settings, signal, G_CALLBACK(on_settings_changed), view, GConnectFlags{});
  }
}

}  // namespace tavelorn::host
