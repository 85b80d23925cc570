// The desktop half of the host: the GTK application, the window "main" with its web view, the
// asset scheme, and the script-message channel to the page.

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstring>
#include <string>

#include "common/json_text.hpp"
#include "host/app_dirs.hpp"
#include "host/application_impl.hpp"
#include "host/asset_server.hpp"
#include "host/page_runtime.hpp"

namespace tavelorn::host {
namespace {

// Where the page may navigate: our own origin, and the empty documents frames start with.
bool navigation_allowed(const Application::Impl& impl, std::string_view uri) {
  const std::string own = std::string(config::kAssetOrigin) + "/";
  if (uri.starts_with(own) || uri == config::kAssetOrigin) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (uri.starts_with("blob:" + own)) return true;
  return impl.context.development && uri.starts_with(impl.context.config.build.dev_url);
}

// "scheme://host[:port]" of an address, or "" when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  if (const char* host = g_uri_get_host(parsed)) {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

// ---- the asset scheme -------------------------------------------------------------------------

struct AssetJob {
  Application::Impl* impl;
  WebKitURISchemeRequest* request;  // owned reference
  std::string path;
  std::optional<ServedAsset> served;
};

void finish_asset_request(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  if (!job->served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", job->path.c_str());
    webkit_uri_scheme_request_finish_error(job->request, error);
    g_error_free(error);
    return;
  }
  ServedAsset& served = *job->served;
  auto* body_vector = new Bytes(std::move(served.body));
  GBytes* body = g_bytes_new_with_free_func(
      body_vector->data(), body_vector->size(), [](gpointer data) { delete static_cast<Bytes*>(data); },
      body_vector);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  if (served.key.ends_with(".html")) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served_page_policy(job->impl->context, served.policy_hashes).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(job->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto* job = new AssetJob{impl, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                           webkit_uri_scheme_request_get_path(request) ?: "", std::nullopt};
  if (origin_of(webkit_uri_scheme_request_get_uri(request)) != config::kAssetOrigin) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown asset host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(job->request);
    delete job;
    return;
  }
  // Decoding a large bundle takes a while: keep it off the main thread.
  GTask* task = g_task_new(nullptr, nullptr, finish_asset_request, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) {
    auto* job = static_cast<AssetJob*>(data);
    g_object_unref(job->request);
    delete job;
  });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer task_data, GCancellable*) {
    auto* job = static_cast<AssetJob*>(task_data);
    job->served = serve_asset(*job->impl->context.assets, job->path);
  });
  g_object_unref(task);
}

// ---- calls from the page ----------------------------------------------------------------------

// Answers travel as one JSON text, which the page runtime parses: script messages re-create
// objects with their keys in another order and lose ArrayBuffers, so neither is trusted to them.
// Raw bytes go as base64. The envelope is written around the value's text, never as a tree.
std::string answer_text(Answer& answer) {
  std::string text;
  if (auto* bytes = std::get_if<Bytes>(&answer)) {
    text.reserve(bytes->size() / 3 * 4 + 32);
    text.append(R"({"ok":true,"bytes":")");
    common::append_base64(text, *bytes);
    text.append("\"}");
  } else if (auto* value = std::get_if<Json>(&answer)) {
    text.append(R"({"ok":true,"value":)");
    text.append(value->dump(-1, ' ', false, Json::error_handler_t::replace));
    text.push_back('}');
  } else if (auto* written = std::get_if<JsonText>(&answer)) {
    text.reserve(written->text.size() + 32);
    text.append(R"({"ok":true,"value":)");
    text.append(written->text);
    text.push_back('}');
  } else {
    text.append(R"({"ok":false,"error":)");
    common::append_json_string(text, std::get<CommandError>(answer).message);
    text.push_back('}');
  }
  return text;
}

std::string string_property(JSCValue* object, const char* name, bool& present) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  present = jsc_value_is_string(value);
  if (present) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

// A call is {name, json} with the argument as JSON text, or {name, base64} with raw bytes.
std::optional<std::pair<std::string, Arguments>> read_call(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  bool present = false;
  std::string name = string_property(message, "name", present);
  if (!present || name.empty()) return std::nullopt;
  if (std::string base64 = string_property(message, "base64", present); present) {
    gsize size = 0;
    guchar* data = g_base64_decode(base64.c_str(), &size);
    Bytes bytes(data, data + size);
    g_free(data);
    return std::pair{std::move(name), Arguments(std::move(bytes))};
  }
  const std::string json = string_property(message, "json", present);
  if (!present) return std::nullopt;
  Json args = Json::parse(json, nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  return std::pair{std::move(name), Arguments(std::move(args))};
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  webkit_script_message_reply_ref(reply);
  // The answer is a value of the message's own context, which lives as long as we hold it.
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Reply answer([context, reply](Answer result) {
    on_main_loop([context, reply, result = std::move(result)]() mutable {
      const std::string text = answer_text(result);
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    });
  });

  auto call = read_call(message);
  if (!call) {
    answer.reject("the page sent a call the host cannot read");
    return TRUE;
  }
  // Only pages this program served may reach it: one the page navigated to, or a frame's document
  // from elsewhere, may not.
  std::string origin = origin_of(webkit_web_view_get_uri(impl->web_view));
  const bool local =
      origin == config::kAssetOrigin ||
      (impl->context.development && origin == origin_of(impl->context.config.build.dev_url.c_str()));
  impl->router.invoke(Invocation{std::move(call->first), std::move(call->second), std::string(kMainWindow),
                                 std::move(origin), std::move(answer), local});
  return TRUE;
}

// ---- events to the page -----------------------------------------------------------------------

// An event is a call of the page runtime's emit, with the payload as JSON text and the keys of its
// binary members (sent as base64). The event's hold is kept until the page has run the call.
void deliver_event(WebKitWebView* view, const std::string& name, const Json& payload,
                   const common::Hold& hold) {
  std::string byte_keys;
  const std::string text = common::write_event_payload(payload, byte_keys);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(text.c_str()));
  g_variant_builder_add(&builder, "{sv}", "bytes", g_variant_new_string(byte_keys.c_str()));
  GAsyncReadyCallback done = nullptr;
  common::Hold* kept = nullptr;
  if (hold) {
    kept = new common::Hold(hold);
    done = [](GObject* view, GAsyncResult* result, gpointer data) {
      JSCValue* value =
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
      if (value) g_object_unref(value);
      delete static_cast<common::Hold*>(data);
    };
  }
  webkit_web_view_call_async_javascript_function(
      view, "const ipc = window.__TAVELORN_IPC__; if (ipc) ipc.emit(name, JSON.parse(payload), bytes);", -1,
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr, done, kept);
}

// ---- the window -------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && navigation_allowed(*impl, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// GTK takes window icons from the icon theme by name: put the default icon where the theme looks.
void give_default_icon(GtkWindow* window, const config::ApplicationContext& context) {
  const config::IconImage& icon = context.default_window_icon;
  const std::string& name = context.config.identifier;
  const std::string root = ensure_private_dir(user_cache_dir(name) + "/icons");
  const std::string folder =
      root + "/hicolor/" + std::to_string(icon.width) + "x" + std::to_string(icon.height) + "/apps";
  g_mkdir_with_parents(folder.c_str(), 0700);

  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               GDK_MEMORY_R8G8B8A8, pixels, icon.width * 4);
  GBytes* png = gdk_texture_save_to_png_bytes(texture);
  const std::string file = folder + "/" + name + ".png";
  gchar* existing = nullptr;
  gsize existing_size = 0;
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

  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window))),
                                 root.c_str());
  gtk_window_set_icon_name(window, name.c_str());
}

WebKitWebView* create_web_view(Application::Impl& impl) {
  const std::string& identifier = impl.context.config.identifier;
  const std::string data_dir = ensure_private_dir(user_data_dir(identifier) + "/webview");
  const std::string cache_dir = ensure_private_dir(user_cache_dir(identifier) + "/webview");
  WebKitNetworkSession* session = webkit_network_session_new(data_dir.c_str(), cache_dir.c_str());

  WebKitWebContext* web_context = webkit_web_context_new();
  const std::string scheme(config::kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_scheme_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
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
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), &impl);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "network-session",
                                   session, "user-content-manager", content, nullptr));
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

void create_main_window(GtkApplication* gtk_app, Application::Impl& impl) try {
  const config::WindowConfig* config = nullptr;
  for (const auto& window : impl.context.config.windows) {
    if (window.label == kMainWindow) config = &window;
  }
  if (!config) return;

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(gtk_app));
  gtk_window_set_title(window, config->title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config->width), static_cast<int>(config->height));
  if (config->min_width && config->min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(window), static_cast<int>(*config->min_width),
                                static_cast<int>(*config->min_height));
  }
  gtk_window_set_resizable(window, config->resizable);
  gtk_window_set_decorated(window, config->decorations);
  gtk_window_set_deletable(window, config->closable);
  give_default_icon(window, impl.context);  // the window's settings bring no icon of their own

  WebKitWebView* view = create_web_view(impl);
  gtk_widget_add_css_class(GTK_WIDGET(window), "tavelorn-window");
  set_background(window, view, config->background_color);
  gtk_window_set_child(window, GTK_WIDGET(view));
  impl.window = window;
  impl.web_view = view;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* impl = static_cast<Application::Impl*>(data);
                     impl->window = nullptr;
                     impl->web_view = nullptr;
                   }),
                   &impl);

  const int listener = impl.events.subscribe_transport(
      [&impl](const std::string& name, const Json& payload, const common::Hold& hold) {
        if (impl.web_view) deliver_event(impl.web_view, name, payload, hold);
      });
  g_object_set_data_full(G_OBJECT(window), "tavelorn-event-listener", new std::pair(&impl, listener),
                         [](gpointer data) {
                           auto* entry = static_cast<std::pair<Application::Impl*, int>*>(data);
                           entry->first->events.unsubscribe(entry->second);
                           delete entry;
                         });

  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow* window, gpointer data) -> gboolean {
                     auto* impl = static_cast<Application::Impl*>(data);
                     for (const auto& callback : impl->close_requested) {
                       try {
                         callback(std::string(kMainWindow), window);
                       } catch (const std::exception& error) {
                         g_printerr("tavelorn: while closing the window: %s\n", error.what());
                       }
                     }
                     return FALSE;  // never hold the close back
                   }),
                   &impl);
  for (const auto& callback : impl.window_created) callback(window, view);

  const std::string url = impl.context.development ? impl.context.config.build.dev_url
                                                   : std::string(config::kAssetOrigin) + "/" + config->url;
  webkit_web_view_load_uri(view, url.c_str());
  if (config->visible) gtk_window_present(window);
} catch (const std::exception& error) {
  impl.start_error = error.what();
  g_application_quit(G_APPLICATION(gtk_app));
}

}  // namespace

void set_background(GtkWindow* window, WebKitWebView* view, const config::Rgba& color) {
  const GdkRGBA rgba{color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f, color.alpha / 255.0f};
  webkit_web_view_set_background_color(view, &rgba);
  // One style provider per window, replaced in place when the colour changes.
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "tavelorn-background"));
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                               GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), "tavelorn-background", provider, g_object_unref);
  }
  char css[96];
  g_snprintf(css, sizeof css, "window.tavelorn-window { background-color: rgba(%u,%u,%u,%.3f); }", color.red,
             color.green, color.blue, color.alpha / 255.0);
  gtk_css_provider_load_from_data(provider, css, -1);
}

int run_window(Application&, Application::Impl& impl) {
  impl.gtk_app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(impl.gtk_app, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                     create_main_window(app, *static_cast<Application::Impl*>(data));
                   }),
                   &impl);
  int status = g_application_run(G_APPLICATION(impl.gtk_app), 0, nullptr);
  g_clear_object(&impl.gtk_app);
  if (!impl.start_error.empty()) {
    g_printerr("failed to start Tavelorn: %s\n", impl.start_error.c_str());
    status = 101;
  }
  return status;
}

}  // namespace tavelorn::host
