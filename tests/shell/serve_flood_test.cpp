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

extern char** environ;

namespace tavelorn::testing {
namespace {

using namespace std::chrono_literals;
using Json = common::Json;

// `tavelorn --serve --port 0` with a profile of its own.
class ServedProgram {
 public:
  ServedProgram() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string home = home_.str();
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("XDG_") && !text.starts_with("SHELL=")) env_text.emplace_back(text);
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      env_text.push_back(std::string(name) + "=" + home);
    }
    env_text.emplace_back("SHELL=/bin/sh");
    std::vector<char*> env;
    for (std::string& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    const char* argv[] = {TAVELORN_PROGRAM, "--serve", "--port", "0", nullptr};
    posix_spawn(&pid_, TAVELORN_PROGRAM, &actions, nullptr, const_cast<char**>(argv), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // "tavelorn: serving on http://127.0.0.1:<port>/#token=<token>"
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const auto colon = line.rfind(':');
    const auto token = line.find("#token=");
    if (colon == std::string::npos || token == std::string::npos) return;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    token_ = line.substr(token + 7);
  }
  ~ServedProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  bool ready() const { return port_ != 0; }
  pid_t pid() const { return pid_; }

  // A connection with the request sent.
  int open(const std::string& method, const std::string& path, const std::string& body) const {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return socket;
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nX-Tavelorn-Token: " + token_ +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    [[maybe_unused]] const ssize_t sent = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    return socket;
  }

  // One call: the status line and the body, or none when no whole answer came.
  std::optional<std::pair<std::string, std::string>> call(const std::string& name, const Json& args) const {
    const int socket = open("POST", "/__ipc/" + name, args.dump());
    timeval limit{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string response;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, got);
    ::close(socket);
    const auto end = response.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    return std::pair{response.substr(0, response.find("\r\n")), response.substr(end + 4)};
  }

  // Resident memory in kB.
  long memory_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
  }

 private:
  ScratchFolder home_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::string token_;
};

Json bytes_json(const std::string& text) {
  Json data = Json::array();
  for (const char c : text) data.push_back(static_cast<unsigned char>(c));
  return data;
}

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
