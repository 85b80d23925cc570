// The checks the development server makes once a request's headers are in, before its body is
// read: the Host header, the token, the body's stated length; and the refusal that answers a
// request from its headers alone without reading its body.

#include <fcntl.h>
#include <glib-unix.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "host/serve/responses.hpp"

namespace tavelorn::host::serve {
namespace {

bool token_matches(const Server& server, SoupServerMessage* msg) {
  const char* token = request_header(msg, kTokenHeader);
  return token && std::strlen(token) == server.token.size() &&
         sodium_memcmp(token, server.token.data(), server.token.size()) == 0;
}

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

}  // namespace

bool is_one_of(const char* value, const std::vector<std::string>& accepted) {
  return value && std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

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

}  // namespace tavelorn::host::serve
