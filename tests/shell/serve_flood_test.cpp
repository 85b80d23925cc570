// The program's development server while a terminal prints without end and the page reads none of
// its events: the output waits within its backlog (the server's memory stays flat) and other calls
// still answer. Then the page reads again and the output flows, as base64. And the stream in frames,
// which carries the output's bytes as they are.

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

// An event stream of the server (`path`, with its query), whose reads give up after 10 s.
int open_events(const ServedProgram& server, const char* path) {
  const int events = server.open("GET", path, "");
  timeval limit{10, 0};
  if (events >= 0) ::setsockopt(events, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return events;
}

TEST(ServeFlood, APageThatReadsNothingDoesNotGrowTheServersMemoryAndCallsStillAnswer) {
  const ServedProgram server;
  ASSERT_TRUE(server.ready());
  ScratchFolder root;

  // An event stream: read until the shell has started (its prompt arrives), then not at all.
  const int events = open_events(server, "/__events");
  ASSERT_GE(events, 0);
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

// The body of a chunked answer read from `socket`, as it comes: each call adds what arrived.
class ChunkedBody {
 public:
  explicit ChunkedBody(int socket) : socket_(socket) {}

  // Reads until the body holds at least `size` bytes; false once the stream ends or stalls.
  bool fill(std::size_t size) {
    while (body_.size() < size) {
      const std::size_t end = raw_.find("\r\n", at_);
      if (!headers_done_) {
        const std::size_t headers = raw_.find("\r\n\r\n");
        if (headers != std::string::npos) {
          headers_done_ = true;
          at_ = headers + 4;
          continue;
        }
      } else if (end != std::string::npos) {
        const std::size_t chunk = std::stoul(raw_.substr(at_, end - at_), nullptr, 16);
        if (raw_.size() >= end + 2 + chunk + 2) {
          body_.append(raw_, end + 2, chunk);
          at_ = end + 2 + chunk + 2;
          continue;
        }
      }
      char buffer[65536];
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      raw_.append(buffer, got);
    }
    return true;
  }
  std::string& text() { return body_; }

 private:
  int socket_;
  std::string raw_;
  std::size_t at_ = 0;
  bool headers_done_ = false;
  std::string body_;
};

TEST(ServeFlood, TheStreamInFramesCarriesTheOutputsBytesAsTheyAre) {
  const ServedProgram server;
  ASSERT_TRUE(server.ready());
  ScratchFolder root;
  const int events = open_events(server, "/__events?bytes=raw");
  ASSERT_GE(events, 0);
  ChunkedBody body(events);
  ASSERT_TRUE(body.fill(1));
  ASSERT_TRUE(server.call("terminal_spawn", Json{{"sessionId", "raw"}, {"root", root.str()}}));
  ASSERT_TRUE(server.call("terminal_write", Json{{"sessionId", "raw"},
                                                 {"data", bytes_json("printf 'x\\377\\001y%s\\n' done\n")}}));

  // Frames: "<name> <JSON length> <bytes length>[ <keys>]\n<JSON><bytes>", each byte member standing in the
  // JSON as its length.
  std::string output;
  while (output.find("x\xff\x01ydone") == std::string::npos) {
    std::string& text = body.text();
    std::size_t line_end = text.find('\n');
    while (line_end == std::string::npos) {
      ASSERT_TRUE(body.fill(text.size() + 1)) << "the output so far: " << output;
      line_end = text.find('\n');
    }
    const std::string line = text.substr(0, line_end);
    if (line.starts_with(":")) {
      text.erase(0, line_end + 1);
      continue;
    }
    char name[64] = {};
    std::size_t json_size = 0;
    std::size_t bytes_size = 0;
    char keys[64] = {};
    const int fields = std::sscanf(line.c_str(), "%63s %zu %zu %63s", name, &json_size, &bytes_size, keys);
    ASSERT_GE(fields, 3) << line;
    ASSERT_TRUE(body.fill(line_end + 1 + json_size + bytes_size));
    const Json payload = Json::parse(text.substr(line_end + 1, json_size));
    const std::string bytes = text.substr(line_end + 1 + json_size, bytes_size);
    text.erase(0, line_end + 1 + json_size + bytes_size);
    if (std::string_view(name) != "terminal-output") continue;
    ASSERT_EQ(fields, 4) << line;
    EXPECT_EQ(std::string_view(keys), "data");
    EXPECT_EQ(payload.at("sessionId"), "raw");
    EXPECT_EQ(payload.at("data").get<std::size_t>(), bytes_size);
    output += bytes;
  }
  EXPECT_TRUE(server.call("terminal_kill", Json{{"sessionId", "raw"}}));
  ::close(events);
}

}  // namespace
}  // namespace tavelorn::testing
