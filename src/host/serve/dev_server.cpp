// The development server: the embedded interface and the command channel over loopback HTTP, for
// browser tests and for working on the interface without a window.
//
//   GET  /…                 the embedded assets, as the desktop scheme serves them
//   POST /__ipc/<name>      one call; JSON or raw bytes in, 200 with the answer or 400 with the error
//   GET  /__events          the native events as Server-Sent Events
//
// It listens on 127.0.0.1 only, checks the Host header against that address (no DNS rebinding),
// wants the session's random token in X-Tavelorn-Token on every call and event stream, refuses
// calls from other origins, and sends no CORS headers. All of that is checked as soon as a
// request's headers are in, before its body is read; a body must state its length, which is
// capped. Every answer closes its connection: libsoup keeps a kept-alive connection open after the
// client has closed it, one descriptor each, until the process runs out of them.

#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "common/json_text.hpp"
#include "common/text.hpp"
#include "host/application_impl.hpp"
#include "host/asset_server.hpp"

namespace tavelorn::host {
namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";
constexpr std::string_view kEventsPath = "/__events";
constexpr char kTokenHeader[] = "X-Tavelorn-Token";
// Calls of one page carry a page id and a sequence number, so that calls that overtake each other
// on separate connections still reach the commands in the order the page made them.
constexpr char kPageHeader[] = "X-Tavelorn-Page";
constexpr char kSequenceHeader[] = "X-Tavelorn-Seq";
constexpr std::size_t kTrackedPages = 64;
// Connections waiting to be accepted: enough for a page's (or a test's) hundreds of parallel calls.
constexpr int kListenBacklog = 1024;

struct PageQueue {
  std::uint64_t next = 0;
  std::map<std::uint64_t, Invocation> waiting;
};

struct Server {
  Application::Impl* impl = nullptr;
  SoupServer* soup = nullptr;
  std::string token;
  std::uint16_t port = 0;
  std::size_t max_body = 0;
  std::vector<std::string> hosts;    // accepted Host header values
  std::vector<std::string> origins;  // accepted Origin header values
  std::vector<SoupServerMessage*> event_streams;
  // Events not yet handed to the streams (see send_event), with their holds.
  std::string pending_events;
  std::vector<common::Hold> pending_holds;
  guint flush_source = 0;
  std::map<std::string, PageQueue> pages;
  std::deque<std::string> page_order;  // oldest first, to forget pages that went away
};

std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

const char* request_header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

void respond(SoupServerMessage* msg, unsigned status, const char* content_type, const void* data,
             std::size_t size) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_server_message_set_status(msg, status, nullptr);
  if (content_type) {
    soup_server_message_set_response(msg, content_type, SOUP_MEMORY_COPY, static_cast<const char*>(data),
                                     size);
  }
}

// Responds with a text or bytes that the body takes over, without copying them.
template <class Owned>
void respond_owned(SoupServerMessage* msg, unsigned status, const char* content_type, Owned data) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_set_content_type(headers, content_type, nullptr);
  soup_server_message_set_status(msg, status, nullptr);
  auto* owned = new Owned(std::move(data));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Owned*>(data); }, owned);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
}

void respond_text(SoupServerMessage* msg, unsigned status, std::string_view text) {
  respond(msg, status, "text/plain; charset=utf-8", text.data(), text.size());
}

bool token_matches(const Server& server, SoupServerMessage* msg) {
  const char* token = request_header(msg, kTokenHeader);
  return token && std::strlen(token) == server.token.size() &&
         sodium_memcmp(token, server.token.data(), server.token.size()) == 0;
}

bool is_one_of(const char* value, const std::vector<std::string>& accepted) {
  return value && std::find(accepted.begin(), accepted.end(), value) != accepted.end();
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

// ---- calls ------------------------------------------------------------------------------------

void answer_call(SoupServerMessage* msg, const std::shared_ptr<bool>& open, Answer answer) {
  if (*open) {
    if (auto* bytes = std::get_if<Bytes>(&answer)) {
      respond_owned(msg, SOUP_STATUS_OK, "application/octet-stream", std::move(*bytes));
    } else if (auto* value = std::get_if<Json>(&answer)) {
      respond_owned(msg, SOUP_STATUS_OK, "application/json",
                    value->dump(-1, ' ', false, Json::error_handler_t::replace));
    } else if (auto* written = std::get_if<JsonText>(&answer)) {
      respond_owned(msg, SOUP_STATUS_OK, "application/json", std::move(written->text));
    } else {
      const std::string text =
          Json(std::get<CommandError>(answer).message).dump(-1, ' ', false, Json::error_handler_t::replace);
      respond(msg, SOUP_STATUS_BAD_REQUEST, "application/json", text.data(), text.size());
    }
    soup_server_message_unpause(msg);
  }
  g_object_unref(msg);
}

void forget_old_pages(Server& server) {
  while (server.page_order.size() > kTrackedPages) {
    auto found = server.pages.find(server.page_order.front());
    server.page_order.pop_front();
    if (found == server.pages.end()) continue;
    // Whatever still waits for a missing predecessor goes out now rather than never.
    for (auto& [sequence, call] : found->second.waiting) server.impl->router.invoke(std::move(call));
    server.pages.erase(found);
  }
}

void deliver_in_order(Server& server, Invocation call, const char* page, const char* sequence_text) {
  char* end = nullptr;
  const std::uint64_t sequence = sequence_text ? g_ascii_strtoull(sequence_text, &end, 10) : 0;
  if (!page || !sequence_text || end == sequence_text || *end != '\0') {
    return server.impl->router.invoke(std::move(call));
  }
  auto [entry, created] = server.pages.try_emplace(page);
  if (created) {
    server.page_order.emplace_back(page);
    forget_old_pages(server);
    entry = server.pages.find(page);
    if (entry == server.pages.end()) return server.impl->router.invoke(std::move(call));
  }
  PageQueue& queue = entry->second;
  if (sequence != queue.next) {
    if (sequence > queue.next) {
      queue.waiting.emplace(sequence, std::move(call));
      return;
    }
    return server.impl->router.invoke(std::move(call));  // a repeat: no order to keep
  }
  server.impl->router.invoke(std::move(call));
  ++queue.next;
  for (auto next = queue.waiting.find(queue.next); next != queue.waiting.end();
       next = queue.waiting.find(queue.next)) {
    Invocation waiting = std::move(next->second);
    queue.waiting.erase(next);
    server.impl->router.invoke(std::move(waiting));
    ++queue.next;
  }
}

void handle_call(Server& server, SoupServerMessage* msg, std::string_view encoded_name) {
  if (soup_server_message_get_method(msg) != std::string_view("POST")) {
    return respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "calls are POST requests");
  }
  const char* origin = request_header(msg, "Origin");
  if (origin && !is_one_of(origin, server.origins))
    return respond_text(msg, SOUP_STATUS_FORBIDDEN, "forbidden");

  std::string name = common::percent_decode(encoded_name);
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  const char* type =
      soup_message_headers_get_content_type(soup_server_message_get_request_headers(msg), nullptr);
  Arguments args;
  if (type && std::string_view(type) == "application/octet-stream") {
    args = Bytes(data, data + size);
  } else {
    Json parsed = size == 0 ? Json::object() : Json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) {
      g_bytes_unref(bytes);
      const std::string text = Json("the call's arguments are not JSON").dump();
      return respond(msg, SOUP_STATUS_BAD_REQUEST, "application/json", text.data(), text.size());
    }
    args = std::move(parsed);
  }
  g_bytes_unref(bytes);

  auto open = std::make_shared<bool>(true);
  g_signal_connect_data(
      msg, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        **static_cast<std::shared_ptr<bool>*>(data) = false;
      }),
      new std::shared_ptr<bool>(open),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(data); }, GConnectFlags(0));
  soup_server_message_pause(msg);
  g_object_ref(msg);
  Reply reply([msg, open](Answer answer) {
    on_main_loop(
        [msg, open, answer = std::move(answer)]() mutable { answer_call(msg, open, std::move(answer)); });
  });
  Invocation call{std::move(name), std::move(args), std::string(kMainWindow),
                  "http://127.0.0.1:" + std::to_string(server.port), std::move(reply)};
  deliver_in_order(server, std::move(call), request_header(msg, kPageHeader),
                   request_header(msg, kSequenceHeader));
}

// ---- events -----------------------------------------------------------------------------------

// Events on their way to the streams, as one chunk: let go (and with them the events' holds) once
// every stream has written it or gone away.
struct EventChunk {
  std::string text;
  std::vector<common::Hold> holds;
};

// An event as Server-Sent Events text. Binary members of the payload travel as base64, and a
// "bytes" field names them for the page ("bytes: data").
void append_event_text(std::string& out, const std::string& name, const Json& payload) {
  std::string byte_keys;
  const std::string data = common::write_event_payload(payload, byte_keys);
  out.append("event: ").append(name).append("\n");
  if (!byte_keys.empty()) out.append("bytes: ").append(byte_keys).append("\n");
  out.append("data: ").append(data).append("\n\n");
}

void flush_events(Server& server) {
  if (server.flush_source != 0) {
    g_source_remove(server.flush_source);
    server.flush_source = 0;
  }
  if (server.pending_events.empty()) return;
  auto* chunk = new EventChunk{std::move(server.pending_events), std::move(server.pending_holds)};
  server.pending_events.clear();
  server.pending_holds.clear();
  GBytes* bytes = g_bytes_new_with_free_func(
      chunk->text.data(), chunk->text.size(), [](gpointer data) { delete static_cast<EventChunk*>(data); },
      chunk);
  for (SoupServerMessage* msg : server.event_streams) {
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    soup_server_message_unpause(msg);
  }
  g_bytes_unref(bytes);
}

// Events that come one after another (a terminal's output) go out together, as chunks of up to
// about 64 KiB: the streams are written once for many events. A batch is handed over at the latest
// once the events queued on the main loop before it have been delivered.
constexpr std::size_t kEventBatch = 64 * 1024;

void send_event(Server& server, const std::string& name, const Json& payload, const common::Hold& hold) {
  if (server.event_streams.empty()) return;
  append_event_text(server.pending_events, name, payload);
  if (hold) server.pending_holds.push_back(hold);
  if (server.pending_events.size() >= kEventBatch) return flush_events(server);
  if (server.flush_source == 0) {
    server.flush_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto& server = *static_cast<Server*>(data);
          server.flush_source = 0;
          flush_events(server);
          return G_SOURCE_REMOVE;
        },
        &server, nullptr);
  }
}

void open_event_stream(Server& server, SoupServerMessage* msg) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // What was sent is not kept: each chunk goes (with the holds of its events) once it is written.
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  static constexpr std::string_view kHello = ": connected\n\n";
  soup_message_body_append(body, SOUP_MEMORY_STATIC, kHello.data(), kHello.size());
  flush_events(server);  // events from before the stream opened are not its own
  server.event_streams.push_back(msg);
  auto forget = +[](SoupServerMessage* msg, gpointer data) {
    std::erase(static_cast<Server*>(data)->event_streams, msg);
  };
  g_signal_connect(msg, "finished", G_CALLBACK(forget), &server);
  g_signal_connect(msg, "disconnected", G_CALLBACK(forget), &server);
}

// ---- requests ---------------------------------------------------------------------------------

// A Content-Length that is one plain decimal number (no sign, no space, no list), or none.
std::optional<std::uint64_t> declared_length(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A refused connection after its answer was sent: what the client still sends is read and dropped
// for a little while, so that closing does not reset the connection before the client has read
// the answer (a close with unread data does), then it is closed.
struct Lingering {
  int fd;
  guint watch = 0;
  guint timer = 0;

  static constexpr guint kMilliseconds = 2000;

  static void start(int fd) {
    auto* lingering = new Lingering{fd};
    lingering->watch =
        g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Lingering::drain, lingering);
    lingering->timer = g_timeout_add(kMilliseconds, &Lingering::expire, lingering);
  }
  static gboolean drain(gint fd, GIOCondition, gpointer data) {
    char discard[65536];
    for (int reads = 0; reads < 16; ++reads) {
      const ssize_t got = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
      if (got > 0) continue;
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
      static_cast<Lingering*>(data)->finish(true);  // the client closed, or the connection failed
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  static gboolean expire(gpointer data) {
    static_cast<Lingering*>(data)->finish(false);
    return G_SOURCE_REMOVE;
  }
  void finish(bool from_watch) {
    if (from_watch) {
      g_source_remove(timer);
    } else {
      g_source_remove(watch);
    }
    ::close(fd);
    delete this;
  }
};

// Refuses a request from its headers alone. Without a body, libsoup sends the answer. With one, it
// would read the whole body first, however large, whatever the answer: the connection is taken
// from it instead, the answer written straight to the socket and the connection closed (see
// Lingering); nothing of the body is kept.
void refuse_early(SoupServerMessage* msg, unsigned status, std::string_view text, bool has_body) {
  if (!has_body) {
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    return respond_text(msg, status, text);
  }
  GSocket* socket = soup_server_message_get_socket(msg);
  const int fd = socket != nullptr ? ::fcntl(g_socket_get_fd(socket), F_DUPFD_CLOEXEC, 3) : -1;
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (stream != nullptr) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
  if (fd < 0) return;
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n\r\n" +
      std::string(text);
  [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  Lingering::start(fd);
}

// Runs once a request's headers are in, before its body is read.
void check_request_headers(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                           gpointer data) {
  Server& server = *static_cast<Server*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* length_text = soup_message_headers_get_one(headers, "Content-Length");
  const auto length = declared_length(length_text);
  const bool has_body = length_text != nullptr
                            ? length != std::uint64_t{0}
                            : soup_message_headers_get_encoding(headers) != SOUP_ENCODING_NONE;

  if (!is_one_of(request_header(msg, "Host"), server.hosts)) {
    return refuse_early(msg, SOUP_STATUS_FORBIDDEN, "forbidden", has_body);
  }
  const std::string_view route = path;
  if ((route.starts_with(kIpcPrefix) || route == kEventsPath) && !token_matches(server, msg)) {
    return refuse_early(msg, SOUP_STATUS_FORBIDDEN, "forbidden", has_body);
  }
  if (length_text != nullptr) {
    if (!length) {
      return refuse_early(msg, SOUP_STATUS_BAD_REQUEST, "the Content-Length is not a number", has_body);
    }
    if (*length > server.max_body) {
      return refuse_early(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "the request body is too large",
                          has_body);
    }
  } else if (has_body) {
    // A body of unstated length could grow without end.
    return refuse_early(msg, SOUP_STATUS_LENGTH_REQUIRED, "a request body needs a Content-Length", has_body);
  }
}

void close_after_answer(SoupServer*, SoupServerMessage* msg, gpointer) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

void handle_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  Server& server = *static_cast<Server*>(data);
  // The Host header and the token were checked with the headers (check_request_headers).
  const std::string_view route = path;
  if (route.starts_with(kIpcPrefix) || route == kEventsPath) {
    if (route == kEventsPath) return open_event_stream(server, msg);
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
  server.soup = soup_server_new("server-header", nullptr, nullptr);

  // Our own listening socket, for a backlog larger than GLib's default of 10.
  GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
  GSocketAddress* address = g_inet_socket_address_new(loopback, options.port);
  GError* error = nullptr;
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  if (socket != nullptr) g_socket_set_listen_backlog(socket, kListenBacklog);
  const bool listening = socket != nullptr && g_socket_bind(socket, address, TRUE, &error) &&
                         g_socket_listen(socket, &error) &&
                         soup_server_listen_socket(server.soup, socket, SoupServerListenOptions(0), &error);
  g_clear_object(&socket);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!listening) {
    g_printerr("failed to start Tavelorn: %s\n", error->message);
    g_error_free(error);
    g_object_unref(server.soup);
    return 101;
  }
  GSList* uris = soup_server_get_uris(server.soup);
  server.port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  const std::string port = std::to_string(server.port);
  server.hosts = {"127.0.0.1:" + port, "localhost:" + port};
  server.origins = {"http://127.0.0.1:" + port, "http://localhost:" + port};

  g_signal_connect(server.soup, "request-started", G_CALLBACK(close_after_answer), nullptr);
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
  soup_server_disconnect(server.soup);
  g_object_unref(server.soup);
  g_clear_pointer(&impl.serve_loop, g_main_loop_unref);
  return 0;
}

}  // namespace tavelorn::host
