// The development server: the embedded interface and the command channel over loopback HTTP, for
// browser tests and for working on the interface without a window.
//
//   GET  /…                 the embedded assets, as the desktop scheme serves them
//   POST /__ipc/<name>      one call; JSON or raw bytes in, 200 with the answer, or 200 with the
//                           header X-Tavelorn-Refused: 1 and the command's error text as a JSON
//                           string; 400 (a JSON string) for arguments that are not JSON
//   GET  /__events          the native events as Server-Sent Events (or frames: see server.hpp)
//
// It listens on 127.0.0.1 only, checks the Host header against that address (no DNS rebinding),
// wants the session's random token in X-Tavelorn-Token on every call and event stream, refuses
// calls from other origins, and sends no CORS headers. All of that is checked as soon as a
// request's headers are in, before its body is read; a body must state its length, which is
// capped. Every answer closes its connection: libsoup keeps a kept-alive connection open after the
// client has closed it, one descriptor each, until the process runs out of them. The server accepts
// its connections itself (connections.cpp): it holds a bounded number of them, and closes those
// whose request does not arrive within a few seconds.

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <optional>
#include <string>

#include "host/asset_server.hpp"
#include "host/serve/responses.hpp"

namespace tavelorn::host {
namespace {

using namespace serve;

std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

void serve_asset_request(Server& server, SoupServerMessage* msg, const char* path) {
  const std::optional<ServedAsset> served = serve_asset(*server.impl->context.assets, path);
  if (!served) return respond_text(msg, SOUP_STATUS_NOT_FOUND, "asset not found");
  if (served->key.ends_with(".html")) {
    const std::string policy = served_page_policy(server.impl->context, served->policy_hashes);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Security-Policy",
                                 policy.c_str());
  }
  respond(msg, SOUP_STATUS_OK, served->content_type.c_str(), served->body.data(), served->body.size());
}

void handle_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
  Server& server = *static_cast<Server*>(data);
  // The Host header and the token were checked with the headers (check_request_headers).
  const std::string_view route = path;
  if (route.starts_with(kIpcPrefix) || route == kEventsPath) {
    if (route == kEventsPath) return open_event_stream(server, msg, query);
    return handle_call(server, msg, route.substr(kIpcPrefix.size()));
  }
  const std::string_view method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD")
    return respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "GET only");
  serve_asset_request(server, msg, path);
}

}  // namespace

int run_dev_server(Application&, Application::Impl& impl, const ServeOptions& options) {
  if (sodium_init() < 0) {
    g_printerr("failed to start Tavelorn: the random number source is not available\n");
    return 101;
  }
  Server server;
  server.impl = &impl;
  server.token = random_token();
  server.max_body = options.max_body;
  server.request_time_limit = options.request_time_limit;
  server.request_body_time_limit = options.request_body_time_limit;
  server.soup = soup_server_new("server-header", nullptr, nullptr);

  GError* error = nullptr;
  if (!start_listening(server, options.port, &error)) {
    g_printerr("failed to start Tavelorn: %s\n", error->message);
    g_error_free(error);
    g_object_unref(server.soup);
    return 101;
  }
  const std::string port = std::to_string(server.port);
  server.hosts = {"127.0.0.1:" + port, "localhost:" + port};
  server.origins = {"http://127.0.0.1:" + port, "http://localhost:" + port};

  g_signal_connect(server.soup, "request-started", G_CALLBACK(close_after_answer), nullptr);
  g_signal_connect(server.soup, "request-started", G_CALLBACK(watch_request), &server);
  soup_server_add_early_handler(server.soup, nullptr, check_request_headers, &server, nullptr);
  soup_server_add_handler(server.soup, nullptr, handle_request, &server, nullptr);
  const int listener = impl.events.subscribe_transport(
      [&server](const std::string& name, const Json& payload, const common::Hold& hold) {
        send_event(server, name, payload, hold);
      });

  impl.serve_loop = g_main_loop_new(nullptr, FALSE);
  auto stop = +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
  };
  const guint on_int = g_unix_signal_add(SIGINT, stop, impl.serve_loop);
  const guint on_term = g_unix_signal_add(SIGTERM, stop, impl.serve_loop);

  if (options.announce)
    options.announce("tavelorn: serving on http://127.0.0.1:" + port + "/#token=" + server.token);
  g_main_loop_run(impl.serve_loop);

  g_source_remove(on_int);
  g_source_remove(on_term);
  impl.events.unsubscribe(listener);
  if (server.flush_source != 0) g_source_remove(server.flush_source);
  stop_listening(server);
  soup_server_disconnect(server.soup);
  g_object_unref(server.soup);
  g_clear_pointer(&impl.serve_loop, g_main_loop_unref);
  return 0;
}

}  // namespace tavelorn::host
