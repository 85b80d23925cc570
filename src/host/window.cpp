// The desktop window: the GTK application, the window "main" with its icon, background and close
// hooks, and its web view with the asset scheme, the page channel and the navigation rules.

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <signal.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/json_text.hpp"
#include "host/app_dirs.hpp"
#include "host/application_impl.hpp"
#include "host/cursor_blink.hpp"
#include "host/heap_release.hpp"
#include "host/page_runtime.hpp"
#include "host/web_view_tuning.hpp"
#include "host/window_channel.hpp"
#include "host/window_close.hpp"
#include "host/window_edges.hpp"
#include "host/window_scheme.hpp"

namespace tavelorn::host {
namespace {

// Where the page may navigate: our own origin, and the empty documents frames start with.
bool navigation_allowed(const Application::Impl& impl, std::string_view uri) {
  // The closing slash matters: without it, an address whose host merely begins with our origin's
  // text would pass the prefix test. The bare origin, which has no slash, is let in by the exact
  // comparison instead.
  const std::string own = std::string(config::kAssetOrigin) + "/";
  if (uri.starts_with(own) || uri == config::kAssetOrigin) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  // A blob address carries the origin of the document that made it after "blob:", so the same
  // prefix, slash included, admits only the blobs of our own pages.
  if (uri.starts_with("blob:" + own)) return true;
  return impl.context.development && uri.starts_with(impl.context.config.build.dev_url);
}

// TRUE tells WebKit that the decision was made here, by use or by ignore. FALSE leaves it to
// WebKit's own handling, which is what response decisions get.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The null test has to come first: navigation_allowed takes a string_view, which cannot be
      // built from a null pointer. A request without an address is refused.
      if (uri && navigation_allowed(*impl, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // The address is not even looked at: a link that asks for a new window opens none, though it
    // may lead to our own origin.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// A private folder the window needs; the window cannot start without it.
std::string required_private_dir(const std::string& path) {
  auto made = ensure_private_dir(path);
  // Both callers run inside create_main_window, whose handler turns this into the start error, so
  // a folder that cannot be made ends the program with status 101.
  if (!made) throw std::runtime_error(made.error());
  return std::move(made).value();
}

// GTK takes window icons from the icon theme by name: put the default icon where the theme looks.
void give_default_icon(GtkWindow* window, const config::ApplicationContext& context) {
  const config::IconImage& icon = context.default_window_icon;
  const std::string& name = context.config.identifier;
  const std::string root = required_private_dir(user_cache_dir(name) + "/icons");
  // The layout is the one icon themes are searched by: a 128 by 128 icon goes to
  // hicolor/128x128/apps.
  const std::string folder =
      root + "/hicolor/" + std::to_string(icon.width) + "x" + std::to_string(icon.height) + "/apps";
  // Unlike the root above, this folder may fail without stopping the start: the write below then
  // fails quietly too, and the window opens without its icon.
  g_mkdir_with_parents(folder.c_str(), 0700);

  // The bytes borrow the icon's pixels rather than copy them, so the context must stay alive until
  // the texture and the bytes are released further down.
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  // The last argument is the length of a row in bytes, four to a pixel: 512 for an icon 128 pixels
  // wide.
  GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               GDK_MEMORY_R8G8B8A8, pixels, icon.width * 4);
  GBytes* png = gdk_texture_save_to_png_bytes(texture);
  const std::string file = folder + "/" + name + ".png";
  gchar* existing = nullptr;
  gsize existing_size = 0;
  // An unchanged icon is not written again at each start. The sizes are compared before the
  // contents, so that memcmp never reads past the shorter of the two; when the file cannot be
  // read, `existing` stays null, which g_free accepts.
  const bool same = g_file_get_contents(file.c_str(), &existing, &existing_size, nullptr) &&
                    g_bytes_get_size(png) == existing_size &&
                    std::memcmp(existing, g_bytes_get_data(png, nullptr), existing_size) == 0;
  g_free(existing);
  if (!same)
    g_file_set_contents(file.c_str(), static_cast<const char*>(g_bytes_get_data(png, nullptr)),
                        static_cast<gssize>(g_bytes_get_size(png)), nullptr);
  g_bytes_unref(png);
  g_object_unref(texture);
  g_bytes_unref(pixels);

  // The theme is given the folder above "hicolor", not the one holding the file, and finds the
  // icon by the file's name without ".png". The name set on the window must therefore stay the
  // same as the one the file was written under.
  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window))),
                                 root.c_str());
  gtk_window_set_icon_name(window, name.c_str());
}

// The network session, web context and content manager can only be given to a view as it is
// constructed, so all three are made ready first. The view is returned with a floating reference,
// which the widget it is placed in takes over.
WebKitWebView* create_web_view(Application::Impl& impl) {
  const std::string& identifier = impl.context.config.identifier;
  const std::string data_dir = required_private_dir(user_data_dir(identifier) + "/webview");
  const std::string cache_dir = required_private_dir(user_cache_dir(identifier) + "/webview");
  WebKitNetworkSession* session = webkit_network_session_new(data_dir.c_str(), cache_dir.c_str());

  WebKitWebContext* web_context = webkit_web_context_new();
  // One page that never navigates: nothing is kept for going back, and the memory caches stay small.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(config::kAssetScheme);
  // `impl` is handed over as a bare pointer with no release function, so it must outlive the web
  // context and every request made through it.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_scheme_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Scripts added for the same moment run in the order they were added: the page runtime goes
  // first, so it is in place when the others start. They run in the top frame only; documents in
  // inner frames get none of them.
  std::vector<std::string> scripts{std::string(kPageRuntimeScript)};
  scripts.insert(scripts.end(), impl.page_scripts.begin(), impl.page_scripts.end());
  for (const std::string& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str(), nullptr);
  // The part after the two colons limits the signal to messages sent under this handler's name.
  // Nothing is loaded yet, so no message can arrive before the handler is connected.
  g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                   &impl);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "network-session",
                                   session, "user-content-manager", content, nullptr));
  // The view holds its own references by now; these give up the ones the constructors returned.
  g_object_unref(content);
  g_object_unref(web_context);
  g_object_unref(session);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, impl.context.development);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  return view;
}

// Loading the page comes near the end on purpose: by then the navigation rules, the page channel,
// the event listener and the close handling are all connected, so the first document cannot run
// ahead of them.
void create_main_window(GtkApplication* gtk_app, Application::Impl& impl) try {
  const config::WindowConfig* config = nullptr;
  for (const auto& window : impl.context.config.windows) {
    if (window.label == kMainWindow) config = &window;
  }
  // With no window to keep it running, the application ends by itself after "activate", and no
  // start error is recorded.
  if (!config) return;

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(gtk_app));
  gtk_window_set_title(window, config->title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config->width), static_cast<int>(config->height));
  // A minimum counts only when both sides are given; a width alone sets nothing.
  if (config->min_width && config->min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(window), static_cast<int>(*config->min_width),
                                static_cast<int>(*config->min_height));
  }
  gtk_window_set_resizable(window, config->resizable);
  gtk_window_set_decorated(window, config->decorations);
  gtk_window_set_deletable(window, config->closable);
  give_default_icon(window, impl.context);  // the window's settings bring no icon of their own

  const InstalledFonts fonts = installed_fonts();
  // The families the interface names first: the ones its text is drawn in.
  std::vector<std::string> first_families;
  for (const auto* list : {&fonts.sans, &fonts.mono}) {
    if (!list->empty()) first_families.push_back(list->front());
  }
  impl.page_fonts = PageFonts::of_families(first_families);
  WebKitWebView* view = create_web_view(impl);
  tune_web_view(view, gtk_widget_get_display(GTK_WIDGET(window)), fonts, impl.page_fonts);
  follow_cursor_blink(view, gtk_widget_get_display(GTK_WIDGET(window)));
  // set_background writes its rule for this class; without it the rule would match no window.
  gtk_widget_add_css_class(GTK_WIDGET(window), "tavelorn-window");
  set_background(window, view, config->background_color);
  set_child_with_resize_edges(window, GTK_WIDGET(view));
  impl.window = window;
  impl.web_view = view;
  // Both are bare pointers that keep nothing alive. Clearing them here is what lets the event
  // listener, on_script_message and the signal handler find out that the window is gone.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* impl = static_cast<Application::Impl*>(data);
                     impl->window = nullptr;
                     impl->web_view = nullptr;
                   }),
                   &impl);

  const int listener = impl.events.subscribe_transport(
      [&impl](const std::string& name, const Json& payload, const common::Hold& hold) {
        // The subscription ends only when the window's data is released, which is after "destroy"
        // has cleared this pointer, so an event may still come in between.
        if (impl.web_view) deliver_event(impl.web_view, name, payload, hold);
      });
  // Tying the subscription to the window's data ends it with the window, whichever way the window
  // goes. The entry points at `impl`, which must therefore outlive the window.
  g_object_set_data_full(G_OBJECT(window), "tavelorn-event-listener", new std::pair(&impl, listener),
                         [](gpointer data) {
                           auto* entry = static_cast<std::pair<Application::Impl*, int>*>(data);
                           entry->first->events.unsubscribe(entry->second);
                           delete entry;
                         });

  // This comes before the window_created callbacks, so its "close-request" handler runs ahead of
  // any they connect; while it holds the close, theirs are not reached.
  hold_window_close(impl, window, view);
  release_memory_when_still(window);
  for (const auto& callback : impl.window_created) callback(window, view);

  const std::string url = impl.context.development ? impl.context.config.build.dev_url
                                                   : std::string(config::kAssetOrigin) + "/" + config->url;
  webkit_web_view_load_uri(view, url.c_str());
  // A window that is not shown still loads its page and still keeps the application running.
  if (config->visible) gtk_window_present(window);
} catch (const std::exception& error) {
  impl.start_error = error.what();
  g_application_quit(G_APPLICATION(gtk_app));
}

}  // namespace

void set_background(GtkWindow* window, WebKitWebView* view, const config::Rgba& color) {
  // Channels go from 0 to 255 here and from 0 to 1 in GDK: 51 becomes 0.2.
  const GdkRGBA rgba{color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f, color.alpha / 255.0f};
  webkit_web_view_set_background_color(view, &rgba);
  // One style provider per window, replaced in place when the colour changes.
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "tavelorn-background"));
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                               GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window's data takes over the reference made above, so a later call finds the provider
    // and only loads new text into it.
    g_object_set_data_full(G_OBJECT(window), "tavelorn-background", provider, g_object_unref);
  }
  char css[96];
  g_snprintf(css, sizeof css, "window.tavelorn-window { background-color: rgba(%u,%u,%u,%.3f); }", color.red,
             color.green, color.blue, color.alpha / 255.0);
  gtk_css_provider_load_from_data(provider, css, -1);
}

int run_window(Application&, Application::Impl& impl) {
  // Without an application id and with uniqueness off, each process is an instance of its own and
  // gets its own "activate", rather than handing it to one already running.
  impl.gtk_app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(impl.gtk_app, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                     create_main_window(app, *static_cast<Application::Impl*>(data));
                   }),
                   &impl);
  // A request to end the program (SIGTERM, SIGINT, SIGHUP) closes a shown window as its close button does,
  // so that the close hooks run; otherwise (no window, or one not shown yet, which GTK does not close) the
  // application just quits. Either way what the program started ends as the managed state goes.
  const auto end_requested = +[](gpointer data) -> gboolean {
    auto* impl = static_cast<Application::Impl*>(data);
    if (impl->window && gtk_widget_get_realized(GTK_WIDGET(impl->window))) {
      gtk_window_close(impl->window);
    } else if (impl->gtk_app) {
      g_application_quit(G_APPLICATION(impl->gtk_app));
    }
    // The source stays installed because the page may answer "stay", and a later request must
    // still be heard. The removal after the run also counts on the source being there.
    return G_SOURCE_CONTINUE;
  };
  // GLib calls these from the main loop, not from inside the signal handler, which is why they may
  // use GTK.
  const guint end_sources[] = {g_unix_signal_add(SIGTERM, end_requested, &impl),
                               g_unix_signal_add(SIGINT, end_requested, &impl),
                               g_unix_signal_add(SIGHUP, end_requested, &impl)};
  int status = g_application_run(G_APPLICATION(impl.gtk_app), 0, nullptr);
  for (const guint source : end_sources) g_source_remove(source);
  // This also sets the pointer to null, which the window's destroy handler in the close handling
  // tests before it uses the application.
  g_clear_object(&impl.gtk_app);
  // Quitting after a failed start looks like a normal end to g_application_run, so the failure has
  // to be read from the recorded text.
  if (!impl.start_error.empty()) {
    g_printerr("failed to start Tavelorn: %s\n", impl.start_error.c_str());
    status = 101;
  }
  return status;
}

}  // namespace tavelorn::host
