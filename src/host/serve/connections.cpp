// The development server's connections, accepted by the server itself and handed to libsoup one by
// one, so that:
//   - it holds at most `max_connections` at a time (half the process's descriptor limit, at most
//     512); those beyond wait in the listen backlog until one closes;
//   - a failed accept never ends the accepting: out of descriptors, it tries again shortly; a
//     client that went away before it was accepted is passed over;
//   - a request whose head has not arrived within the time limit, whose body stays silent that
//     long, or whose body has not arrived whole within the body's own limit (one that trickles in a
//     byte at a time), has its connection closed.

#include <fcntl.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "host/serve/server.hpp"

namespace tavelorn::host::serve {
namespace {

constexpr std::size_t kMostConnections = 512;
// Connections waiting to be accepted: enough for a page's (or a test's) hundreds of parallel calls.
constexpr int kListenBacklog = 1024;
// Accepted in one turn of the main loop, so that the rest of the server is not starved meanwhile.
constexpr int kAcceptsPerTurn = 64;
// How soon accepting is tried again once the process has run out of descriptors.
constexpr guint kAcceptRetryMilliseconds = 100;
// How long a refused connection is drained after its answer (see answer_and_close).
constexpr guint kLingerMilliseconds = 2000;

// Half the process's descriptor limit: the rest stays for the program's own files, terminals and
// processes.
std::size_t connection_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostConnections;
  return std::clamp<std::size_t>(limit.rlim_cur / 2, 1, kMostConnections);
}

// The connection's id travels with the remote address handed to libsoup, which gives it back for
// each of the connection's messages.
GQuark connection_quark() {
  static const GQuark quark = g_quark_from_static_string("tavelorn-connection");
  return quark;
}

Connection* connection_of(Server& server, SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  if (remote == nullptr) return nullptr;
  const auto id = reinterpret_cast<std::uintptr_t>(g_object_get_qdata(G_OBJECT(remote), connection_quark()));
  const auto found = server.connections.find(id);
  return found != server.connections.end() ? found->second.get() : nullptr;
}

gboolean on_listener_ready(gint fd, GIOCondition, gpointer data);

void resume_accepting(Server& server) {
  if (server.listener == nullptr || server.accept_watch != 0 || server.accept_retry != 0) return;
  if (server.connections.size() >= server.max_connections) return;
  server.accept_watch = g_unix_fd_add(g_socket_get_fd(server.listener), G_IO_IN, on_listener_ready, &server);
}

void forget(Connection& connection) {
  Server& server = *connection.server;
  server.connections.erase(connection.id);
  // A descriptor is free again: accepting need not wait for its retry.
  if (server.accept_retry != 0) g_source_remove(server.accept_retry);
  server.accept_retry = 0;
  resume_accepting(server);
}

void disarm(Connection& connection) {
  if (connection.deadline != 0) g_source_remove(connection.deadline);
  connection.deadline = 0;
}

// The connection's request has to arrive (or go on arriving) within the time limit, and a body that
// is being read within what is left of the body's limit. Timers run at a low priority: after a busy
// spell of the main loop, what arrived meanwhile is read first.
void arm(Connection& connection) {
  disarm(connection);
  if (connection.stream == nullptr || connection.lingering >= 0) return;
  const Server& server = *connection.server;
  std::int64_t limit = server.request_time_limit.count();
  if (connection.body_started != 0) {
    const std::int64_t spent = (g_get_monotonic_time() - connection.body_started) / 1000;
    limit = std::clamp<std::int64_t>(server.request_body_time_limit.count() - spent, 0, limit);
  }
  connection.deadline = g_timeout_add_full(
      G_PRIORITY_LOW, static_cast<guint>(limit),
      +[](gpointer data) -> gboolean {
        auto& connection = *static_cast<Connection*>(data);
        connection.deadline = 0;
        // libsoup, reading, sees the end of the connection and closes it.
        if (connection.stream != nullptr)
          g_socket_shutdown(g_socket_connection_get_socket(connection.stream), TRUE, TRUE, nullptr);
        return G_SOURCE_REMOVE;
      },
      &connection, nullptr);
}

void stream_gone(gpointer data, GObject*) {
  auto& connection = *static_cast<Connection*>(data);
  connection.stream = nullptr;
  disarm(connection);
  if (connection.lingering < 0) forget(connection);
}

void end_lingering(Connection& connection) {
  if (connection.linger_watch != 0) g_source_remove(connection.linger_watch);
  if (connection.linger_timer != 0) g_source_remove(connection.linger_timer);
  connection.linger_watch = connection.linger_timer = 0;
  if (connection.lingering >= 0) ::close(connection.lingering);
  connection.lingering = -1;
}

void adopt(Server& server, int fd) {
  GSocket* socket = g_socket_new_from_fd(fd, nullptr);
  if (socket == nullptr) {
    ::close(fd);
    return;
  }
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
  GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
  if (local != nullptr && remote != nullptr) {
    auto owned = std::make_unique<Connection>();
    Connection& connection = *owned;
    connection.server = &server;
    connection.id = server.next_connection++;
    connection.stream = g_socket_connection_factory_create_connection(socket);
    g_object_set_qdata(G_OBJECT(remote), connection_quark(), reinterpret_cast<gpointer>(connection.id));
    g_object_weak_ref(G_OBJECT(connection.stream), stream_gone, &connection);
    server.connections.emplace(connection.id, std::move(owned));
    arm(connection);
    GSocketConnection* stream = connection.stream;
    soup_server_accept_iostream(server.soup, G_IO_STREAM(stream), local, remote, nullptr);
    g_object_unref(stream);
  }
  g_clear_object(&local);
  g_clear_object(&remote);
  g_object_unref(socket);
}

gboolean on_listener_ready(gint fd, GIOCondition, gpointer data) {
  Server& server = *static_cast<Server*>(data);
  for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
    if (server.connections.size() >= server.max_connections) break;
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client >= 0) {
      adopt(server, client);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      server.accept_watch = 0;
      server.accept_retry = g_timeout_add(
          kAcceptRetryMilliseconds,
          +[](gpointer data) -> gboolean {
            Server& server = *static_cast<Server*>(data);
            server.accept_retry = 0;
            resume_accepting(server);
            return G_SOURCE_REMOVE;
          },
          &server);
      return G_SOURCE_REMOVE;
    }
    // Any other failure is that one connection's (it was reset before it was accepted, say).
  }
  if (server.connections.size() < server.max_connections) return G_SOURCE_CONTINUE;
  server.accept_watch = 0;  // until a connection closes (forget)
  return G_SOURCE_REMOVE;
}

void on_got_headers(SoupServerMessage* msg, gpointer data) {
  if (Connection* connection = connection_of(*static_cast<Server*>(data), msg)) {
    connection->body_started = g_get_monotonic_time();
    arm(*connection);
  }
}
void on_got_chunk(SoupServerMessage* msg, GBytes*, gpointer data) {
  if (Connection* connection = connection_of(*static_cast<Server*>(data), msg)) arm(*connection);
}
void on_got_body(SoupServerMessage* msg, gpointer data) {
  if (Connection* connection = connection_of(*static_cast<Server*>(data), msg)) {
    connection->body_started = 0;
    disarm(*connection);
  }
}

}  // namespace

bool start_listening(Server& server, std::uint16_t port, GError** error) {
  server.max_connections = connection_limit();
  GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, error);
  if (socket != nullptr) {
    g_socket_set_listen_backlog(socket, kListenBacklog);
    g_socket_set_blocking(socket, FALSE);
  }
  const bool listening =
      socket != nullptr && g_socket_bind(socket, address, TRUE, error) && g_socket_listen(socket, error);
  GSocketAddress* bound = listening ? g_socket_get_local_address(socket, error) : nullptr;
  g_object_unref(address);
  g_object_unref(loopback);
  if (bound == nullptr) {
    g_clear_object(&socket);
    return false;
  }
  server.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  server.listener = socket;
  resume_accepting(server);
  return true;
}

void stop_listening(Server& server) {
  if (server.accept_watch != 0) g_source_remove(server.accept_watch);
  if (server.accept_retry != 0) g_source_remove(server.accept_retry);
  server.accept_watch = server.accept_retry = 0;
  if (server.listener != nullptr) g_socket_close(server.listener, nullptr);
  g_clear_object(&server.listener);
  for (auto& [id, connection] : server.connections) {
    disarm(*connection);
    end_lingering(*connection);
    if (connection->stream != nullptr)
      g_object_weak_unref(G_OBJECT(connection->stream), stream_gone, connection.get());
  }
  server.connections.clear();
}

void watch_request(SoupServer*, SoupServerMessage* msg, gpointer data) {
  g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), data);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), data);
  g_signal_connect(msg, "got-body", G_CALLBACK(on_got_body), data);
}

void reset_connection(Server& server, SoupServerMessage* msg) {
  Connection* connection = connection_of(server, msg);
  if (connection == nullptr || connection->stream == nullptr) return;
  GSocket* socket = g_socket_connection_get_socket(connection->stream);
  if (g_socket_is_closed(socket)) return;
  // Closed with a reset: what was not sent yet is dropped rather than kept for a client that does
  // not read. libsoup, writing, sees the end of the connection and closes it.
  const linger abort{1, 0};
  ::setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  soup_server_message_unpause(msg);
}

void answer_and_close(Server& server, SoupServerMessage* msg, std::string_view answer) {
  Connection* connection = connection_of(server, msg);
  GSocket* socket = connection != nullptr && connection->stream != nullptr
                        ? g_socket_connection_get_socket(connection->stream)
                        : nullptr;
  const int fd = socket != nullptr && !g_socket_is_closed(socket)
                     ? ::fcntl(g_socket_get_fd(socket), F_DUPFD_CLOEXEC, 3)
                     : -1;
  // The connection counts until it has lingered, whatever libsoup does with its stream meanwhile.
  if (fd >= 0) {
    disarm(*connection);
    connection->lingering = fd;
  }
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (stream != nullptr) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // What the client still sends is read and dropped for a little while, so that closing does not
  // reset the connection before the client has read the answer (a close with unread data does).
  ::shutdown(fd, SHUT_WR);
  connection->linger_watch = g_unix_fd_add(
      fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](gint fd, GIOCondition, gpointer data) -> gboolean {
        char discard[65536];
        for (int reads = 0; reads < 16; ++reads) {
          const ssize_t got = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
          if (got > 0) continue;
          if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
          // The client closed, or the connection failed.
          auto& connection = *static_cast<Connection*>(data);
          connection.linger_watch = 0;
          end_lingering(connection);
          if (connection.stream == nullptr) forget(connection);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      connection);
  connection->linger_timer = g_timeout_add(
      kLingerMilliseconds,
      +[](gpointer data) -> gboolean {
        auto& connection = *static_cast<Connection*>(data);
        connection.linger_timer = 0;
        end_lingering(connection);
        if (connection.stream == nullptr) forget(connection);
        return G_SOURCE_REMOVE;
      },
      connection);
}

}  // namespace tavelorn::host::serve
