// The program's development server while a terminal prints without end and the page reads none of
// its events: the output waits within its backlog (the server's memory stays flat) and other calls
// still answer. Then the page reads again and the output flows, as base64. The stream in frames,
// which carries the output's bytes as they are. And streams that nobody reads, which hold no other
// stream back.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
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
      const std::size_t end = raw_.find("\r\n");
      if (!headers_done_) {
        const std::size_t headers = raw_.find("\r\n\r\n");
        if (headers != std::string::npos) {
          headers_done_ = true;
          raw_.erase(0, headers + 4);
          continue;
        }
      } else if (end != std::string::npos) {
        const std::size_t chunk = std::stoul(raw_.substr(0, end), nullptr, 16);
        if (raw_.size() >= end + 2 + chunk + 2) {
          body_.append(raw_, end + 2, chunk);
          raw_.erase(0, end + 2 + chunk + 2);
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
  std::string raw_;  // what came and is not read yet
  bool headers_done_ = false;
  std::string body_;
};

// The frames of an event stream in frames, as they come: "<name> <JSON length> <bytes length>[ <keys>]\n"
// then the JSON, where each byte member stands as its length, then the bytes.
class FrameReader {
 public:
  struct Frame {
    std::string name;
    std::string keys;
    Json payload;
    std::string bytes;
  };

  explicit FrameReader(int socket) : body_(socket) {}

  // Whether the stream has started (its first bytes came).
  bool started() { return body_.fill(1); }

  // The next frame; none once the stream ends, stalls or has a line that is not a frame's.
  std::optional<Frame> next() {
    std::string& text = body_.text();
    for (;;) {
      std::size_t line_end = text.find('\n');
      while (line_end == std::string::npos) {
        if (!body_.fill(text.size() + 1)) return std::nullopt;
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
      if (std::sscanf(line.c_str(), "%63s %zu %zu %63s", name, &json_size, &bytes_size, keys) < 3) {
        ADD_FAILURE() << "not a frame: " << line;
        return std::nullopt;
      }
      if (!body_.fill(line_end + 1 + json_size + bytes_size)) return std::nullopt;
      Frame frame{name, keys, Json::parse(text.substr(line_end + 1, json_size)),
                  text.substr(line_end + 1 + json_size, bytes_size)};
      text.erase(0, line_end + 1 + json_size + bytes_size);
      return frame;
    }
  }

 private:
  ChunkedBody body_;
};

TEST(ServeFlood, TheStreamInFramesCarriesTheOutputsBytesAsTheyAre) {
  const ServedProgram server;
  ASSERT_TRUE(server.ready());
  ScratchFolder root;
  const int events = open_events(server, "/__events?bytes=raw");
  ASSERT_GE(events, 0);
  FrameReader frames(events);
  ASSERT_TRUE(frames.started());
  ASSERT_TRUE(server.call("terminal_spawn", Json{{"sessionId", "raw"}, {"root", root.str()}}));
  ASSERT_TRUE(server.call("terminal_write", Json{{"sessionId", "raw"},
                                                 {"data", bytes_json("printf 'x\\377\\001y%s\\n' done\n")}}));

  std::string output;
  while (output.find("x\xff\x01ydone") == std::string::npos) {
    const auto frame = frames.next();
    ASSERT_TRUE(frame) << "the output so far: " << output;
    if (frame->name != "terminal-output") continue;
    EXPECT_EQ(frame->keys, "data");
    EXPECT_EQ(frame->payload.at("sessionId"), "raw");
    EXPECT_EQ(frame->payload.at("data").get<std::size_t>(), frame->bytes.size());
    output += frame->bytes;
  }
  EXPECT_TRUE(server.call("terminal_kill", Json{{"sessionId", "raw"}}));
  ::close(events);
}

TEST(ServeFlood, StreamsNobodyReadsHoldNoOtherStreamBack) {
  const ServedProgram server;
  ASSERT_TRUE(server.ready());
  ScratchFolder root;
  // Three streams, of both forms, never read past their first bytes (which tell they are open), with
  // small receive buffers.
  std::vector<int> unread;
  for (const char* path : {"/__events", "/__events", "/__events?bytes=raw"}) {
    const int stream = open_events(server, path);
    ASSERT_GE(stream, 0);
    const int small = 64 << 10;
    ::setsockopt(stream, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    char first[16];
    ASSERT_GT(::recv(stream, first, sizeof first, 0), 0);
    unread.push_back(stream);
  }
  const int events = open_events(server, "/__events?bytes=raw");
  ASSERT_GE(events, 0);
  FrameReader frames(events);
  ASSERT_TRUE(frames.started());

  // 30 MB of "Q" (octal 121, which the echo of the command does not hold), then the shell ends.
  constexpr std::size_t kOutput = 30'000'000;
  ASSERT_TRUE(server.call("terminal_spawn", Json{{"sessionId", "wide"}, {"root", root.str()}}));
  ASSERT_TRUE(
      server.call("terminal_write", Json{{"sessionId", "wide"},
                                         {"data", bytes_json("head -c " + std::to_string(kOutput) +
                                                             " /dev/zero | tr '\\000' '\\121'; exit\n")}}));
  std::size_t output = 0;
  for (bool exited = false; !exited;) {
    const auto frame = frames.next();
    ASSERT_TRUE(frame) << "the stream stalled after " << output << " bytes of output";
    if (!frame->payload.is_object() || frame->payload.value("sessionId", "") != "wide") continue;
    if (frame->name == "terminal-output") output += std::count(frame->bytes.begin(), frame->bytes.end(), 'Q');
    exited = frame->name == "terminal-exit";
  }
  EXPECT_EQ(output, kOutput);

  // The streams that fell behind were closed: what was sent to them comes to an end.
  for (const int stream : unread) {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::recv(stream, buffer, sizeof buffer, 0)) > 0) {
    }
    EXPECT_TRUE(got == 0 || errno == ECONNRESET)
        << "a stream that fell behind stayed open: " << std::strerror(errno);
    ::close(stream);
  }
  ::close(events);
}

}  // namespace
}  // namespace tavelorn::testing
