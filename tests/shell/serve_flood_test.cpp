// The program's development server while a terminal prints without end and the page reads none of
// its events: the output waits within its backlog (the server's memory stays flat) and other calls
// still answer. Then the page reads again and the output flows, as base64.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "common/records.hpp"
#include "support/processes.hpp"
#include "support/served_program.hpp"

namespace tavelorn::testing {
namespace {

using namespace std::chrono_literals;
using Json = common::Json;

TEST(ServeFlood, APageThatReadsNothingDoesNotGrowTheServersMemoryAndCallsStillAnswer) {
  const ServedProgram server;
  ASSERT_TRUE(server.ready());
  ScratchFolder root;

  // The page's event stream: read until the shell has started (its prompt arrives), then not at all.
  const int events = server.open("GET", "/__events", "");
  ASSERT_GE(events, 0);
  timeval limit{10, 0};
  ::setsockopt(events, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const auto spawned = server.call("terminal_spawn", Json{{"sessionId", "flood"}, {"root", root.str()}});
  ASSERT_TRUE(spawned);
  ASSERT_EQ(spawned->first, "HTTP/1.1 200 OK") << spawned->second;
  std::string text;
  char buffer[65536];
  while (text.find("event: terminal-output\n") == std::string::npos) {
    const ssize_t got = ::recv(events, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0) << "the shell printed nothing; the stream had: " << text;
    text.append(buffer, got);
  }
  const long before = server.memory_kb();
  const auto typed = server.call(
      "terminal_write", Json{{"sessionId", "flood"},
                             {"data", bytes_json("exec yes 'a line for a page that reads nothing'\n")}});
  ASSERT_TRUE(typed);
  ASSERT_EQ(typed->first, "HTTP/1.1 200 OK") << typed->second;

  long highest = before;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(500ms);
    highest = std::max(highest, server.memory_kb());
    const auto started = std::chrono::steady_clock::now();
    const auto version = server.call("plugin:app|version", Json::object());
    ASSERT_TRUE(version) << "a call went unanswered during the flood";
    EXPECT_EQ(version->second, "\"5.30.1\"");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // The output backlog is 4 MiB (about 5.5 MB as event text); without it the server grows by
  // hundreds of megabytes here.
  EXPECT_LT(highest - before, 32 * 1024) << "kB before: " << before << ", highest: " << highest;

  // Once the page reads, the output flows: its events carry their bytes as base64.
  text.clear();
  while (text.find("bytes: data\ndata: {\"sessionId\":\"flood\",\"data\":\"") == std::string::npos &&
         text.size() < (64u << 20)) {
    const ssize_t got = ::recv(events, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    text.append(buffer, got);
  }
  EXPECT_NE(text.find("event: terminal-output\nbytes: data\ndata: {\"sessionId\":\"flood\",\"data\":\""),
            std::string::npos);
  EXPECT_TRUE(server.call("terminal_kill", Json{{"sessionId", "flood"}}));
  ::close(events);
}

}  // namespace
}  // namespace tavelorn::testing
