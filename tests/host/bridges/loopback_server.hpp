/*
 * Plays the remote end of an HTTP exchange with raw bytes, so a test decides exactly what a client
 * receives, including silence or a refused connection. The constructor binds the port and starts
 * accept_loop, which hands each accepted socket to its own serve thread; serve reads one request,
 * records it, asks the handler and closes the socket. The stop_ pipe ties the threads together:
 * one byte written to it wakes every poll. The destructor depends on its order: wake, join the
 * acceptor, join the connections, then close the descriptors.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the fetch tests: one thread accepts, one thread per
// connection answers through the test's handler, and everything it saw is kept for the test to read.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavelorn::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (names compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      // The lengths are compared first because std::equal is given no end for name and would read
      // past a shorter one.
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(a) == std::tolower(b);
          }))
        return value;
    }
    return std::nullopt;
  }
};

// Content-Length is counted from body, and Connection: close matches serve, which closes after one
// answer. For example, (200, "OK", "hi") gives Content-Length: 2 and those two bytes after the
// blank line.
inline std::string http_response(int status, std::string_view reason, std::string_view body,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

class LoopbackServer {
 public:
  // The raw answer to a request, or nothing to leave the connection hanging without a word.
  using Handler = std::function<std::optional<std::string>(const SeenRequest&)>;
  enum class Mode { answer, refuse };

  // Binds 127.0.0.1:port (retrying while another test holds the port). In refuse mode the socket is
  // bound but never listens, so that every connection to the port is refused.
  LoopbackServer(std::uint16_t port, Handler handler, Mode mode = Mode::answer)
      : handler_(std::move(handler)) {
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // serve closes first after an answer, which can leave the port in TIME_WAIT; without this
    // option the next server's bind could fail until that ends.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (errno != EADDRINUSE || std::chrono::steady_clock::now() > deadline) {
        close_all();
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (mode == Mode::refuse) return;
    // The kernel queues connections from here on, so a client may connect as soon as the
    // constructor returns, even if the acceptor has not yet run.
    listen(listener_, 16);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    const char byte = 0;
    [[maybe_unused]] auto written = write(stop_[1], &byte, 1);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
      // The threads are moved out under the lock but joined without it, since a serve thread may
      // still need mutex_ to record its request.
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
    close_all();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Counts accepted sockets, so it can exceed requests().size() when a client leaves before its
  // request is complete.
  int connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void close_all() {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    for (int& fd : stop_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      // The stop byte is left unread in the pipe, so it stays visible to the polls of the other
      // threads.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      ++accepted_;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Waits for the connection to have bytes; false when the server stops or the peer went away.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    // A peer that closes in the normal way counts as readable; the caller's read then returns 0
    // and ends the connection. A stop wins even when bytes are waiting.
    return !fds[1].revents && (fds[0].revents & (POLLIN | POLLHUP));
  }

  void serve(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd)) return finish(fd);
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return finish(fd);
      data.append(buffer, static_cast<std::size_t>(got));
    }
    SeenRequest request;
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    // The target lies between the first and last space: in "GET /a?b=1 HTTP/1.1" these are at 3
    // and 10, so 6 characters from position 4 give "/a?b=1".
    request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    const std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      if (!wait_readable(fd)) return finish(fd);
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return finish(fd);
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    {
      // Recording comes before the handler, so a client that has its answer finds the request
      // already in requests(). The lock ends before the call, so a handler may use requests()
      // itself.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (const std::optional<std::string> answer = handler_(request)) {
      std::size_t sent = 0;
      while (sent < answer->size()) {
        // send may take just part of the answer, hence the loop; MSG_NOSIGNAL turns a departed
        // client into an error instead of a SIGPIPE that would end the test process.
        const ssize_t put = send(fd, answer->data() + sent, answer->size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      return finish(fd);
    }
    // Hang: hold the connection, saying nothing, until the server stops or the client leaves.
    while (wait_readable(fd)) {
      if (read(fd, buffer, sizeof buffer) <= 0) break;
    }
    finish(fd);
  }

  void finish(int fd) { close(fd); }

  Handler handler_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread acceptor_;
  // Guards connections_, requests_ and accepted_; the handler runs outside it, possibly on several
  // threads at once.
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<SeenRequest> requests_;
  int accepted_ = 0;
};

}  // namespace tavelorn::testing
