// The program's development server under connections that never finish their requests: a flood of
// them, more than its descriptors, leaves it answering once they are gone; a request whose head or
// body stops arriving has its connection closed after the server's time limit; and a body that
// trickles in for ever has its connection closed after the body's own limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/records.hpp"
#include "support/processes.hpp"
#include "support/served_program.hpp"

namespace tavelorn::testing {
namespace {

using namespace std::chrono_literals;
using Json = common::Json;

// A connection to the server with `sent` sent and the rest of the request never. Without `wait`, it
// does not wait for the handshake (beyond the server's listen backlog, that waits) and what is sent
// may not be; -1 only when out of descriptors.
int half_sent(std::uint16_t port, const std::string& sent, bool wait = true) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (socket < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (!sent.empty()) ::send(socket, sent.data(), sent.size(), MSG_NOSIGNAL);
  return socket;
}

std::size_t descriptors_of(pid_t pid) {
  std::error_code ignored;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", ignored), end;
       entry != end; entry.increment(ignored))
    ++count;
  return count;
}

TEST(ServeConnections, AFloodOfHalfSentRequestsLeavesTheServerAnsweringOnceItIsGone) {
  // The server starts with a descriptor limit of 1,024 (less when this process may not open twice
  // that), and the flood is a tenth larger than that limit. The server either holds fewer
  // connections than its limit allows, or (second case) its limit is lowered under it once it runs,
  // so that accepting runs out of descriptors.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t server_limit = std::min<rlim_t>(1024, own.rlim_max / 2);
  const std::size_t flood = server_limit + server_limit / 10;
  rlimit raised = own;
  raised.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  struct Case {
    const char* name;
    bool descriptors_run_out;
  };
  for (const Case& each :
       {Case{"more connections than it holds", false}, Case{"descriptors run out", true}}) {
    SCOPED_TRACE(each.name);
    const rlimit lowered{server_limit, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ServedProgram server;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(server.call("plugin:app|version", Json::object()));
    if (each.descriptors_run_out) {
      const rlimit running{descriptors_of(server.pid()) + 48, server_limit};
      ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &running, nullptr), 0) << std::strerror(errno);
    }

    const std::string half_head =
        "POST /__ipc/plugin%3Aapp%7Cversion HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\n";
    std::vector<int> sockets;
    for (std::size_t i = 0; i < flood; ++i) {
      const int socket = half_sent(server.port(), half_head, false);
      ASSERT_GE(socket, 0) << "the test ran out of descriptors after " << i;
      sockets.push_back(socket);
    }
    // The server takes what it takes of them (its count of descriptors settles).
    std::size_t settled = 0;
    eventually(
        [&] {
          const std::size_t before = descriptors_of(server.pid());
          std::this_thread::sleep_for(200ms);
          settled = descriptors_of(server.pid());
          return before == settled;
        },
        5s);
    for (const int socket : sockets) ::close(socket);

    const auto version = server.call("plugin:app|version", Json::object(), 5);
    ASSERT_TRUE(version) << "no answer once the flood was gone; the server had " << settled << " descriptors";
    EXPECT_EQ(version->first, "HTTP/1.1 200 OK") << version->second;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
}

TEST(ServeConnections, ARequestThatStopsArrivingIsClosedAfterTheTimeLimit) {
  // The test harness with a time limit of 300 ms for requests.
  const ServedProgram server({TAVELORN_SERVE_HARNESS, "0", "300"});
  ASSERT_TRUE(server.ready());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const auto head = [&](const std::string& length) {
    return "POST /__ipc/test_echo HTTP/1.1\r\n" + host + "X-Tavelorn-Token: " + server.token() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + length + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a head", "POST /__ipc/test_echo HTTP/1.1\r\n" + host},
      {"a head without its body of 1 MB", head("1048576")},
      {"a body that stops halfway", head("20") + "{\"text\": \""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const int socket = half_sent(server.port(), each.sent);
    ASSERT_GE(socket, 0);
    // Reads (for at most 20 s) until the server closes the connection.
    timeval limit{20, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(socket, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
    EXPECT_TRUE(got == 0 || errno == ECONNRESET)
        << "the connection stayed open: " << std::strerror(errno) << "; it had: " << answer;
    EXPECT_EQ(answer, "");
    ::close(socket);
  }
  // A request that arrives whole is answered as ever.
  const auto echoed = server.call("test_echo", Json{{"text", "whole"}});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->second, "{\"text\":\"whole\"}");
}

TEST(ServeConnections, BodiesThatTrickleInForEverAreClosedAndLeaveRoomForOtherCalls) {
  // The harness with 1 s for a body to stay silent and 2 s for it to arrive in all, holding at most
  // 32 connections (half its descriptor limit): more trickling clients than that take every place.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlimit lowered{64, own.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const ServedProgram server({TAVELORN_SERVE_HARNESS, "0", "1000", "2000"});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_TRUE(server.ready());

  const std::string head =
      "POST /__ipc/test_echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\nX-Tavelorn-Token: " + server.token() +
      "\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
  constexpr int kTricklers = 40;
  std::vector<int> sockets;
  for (int i = 0; i < kTricklers; ++i) {
    const int socket = half_sent(server.port(), head, false);
    ASSERT_GE(socket, 0);
    sockets.push_back(socket);
  }
  // A byte every 100 ms to each, for at most 20 s, until the server has closed it.
  std::atomic<int> closed = 0;
  std::thread trickle([&] {
    std::vector<bool> open(sockets.size(), true);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (closed < kTricklers && std::chrono::steady_clock::now() < until) {
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (!open[i]) continue;
        const ssize_t sent = ::send(sockets[i], " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          open[i] = false;
          ++closed;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  });

  const auto echoed = server.call("test_echo", Json{{"text", "meanwhile"}}, 15);
  trickle.join();
  for (const int socket : sockets) ::close(socket);
  ASSERT_TRUE(echoed) << "no answer while bodies trickled in";
  EXPECT_EQ(echoed->second, "{\"text\":\"meanwhile\"}");
  EXPECT_EQ(closed, kTricklers) << "some trickling connections were never closed";
}

}  // namespace
}  // namespace tavelorn::testing
