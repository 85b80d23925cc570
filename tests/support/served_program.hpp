#pragma once

// The program's development server as a test starts it: `tavelorn --serve --port 0` with a profile of
// its own, called over loopback HTTP as the page calls it, ended with SIGTERM.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/records.hpp"
#include "support/processes.hpp"

extern char** environ;

namespace tavelorn::testing {

// `tavelorn --serve --port 0` with a profile of its own.
class ServedProgram {
 public:
  ServedProgram() : ServedProgram({TAVELORN_PROGRAM, "--serve", "--port", "0"}) {}
  // Another development server that announces itself the same way: `command` is its path and arguments.
  explicit ServedProgram(const std::vector<std::string>& command) : ServedProgram(command, {}, {}) {}
  // One with `environment` ("NAME=value" entries) laid over the test's own, and whose profile is in
  // `profile` (a fresh folder when empty), so that two starts can share one.
  ServedProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                const std::string& profile) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string home = profile.empty() ? home_.str() : profile;
    std::vector<std::string> env_text;
    const auto overlaid = [&](std::string_view text) {
      for (const std::string& entry : environment) {
        if (text.substr(0, text.find('=') + 1) == entry.substr(0, entry.find('=') + 1)) return true;
      }
      return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("XDG_") && !text.starts_with("SHELL=") && !overlaid(text))
        env_text.emplace_back(text);
    }
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      env_text.push_back(std::string(name) + "=" + home);
    }
    env_text.emplace_back("SHELL=/bin/sh");
    std::vector<char*> env;
    for (std::string& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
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
  ~ServedProgram() { stop(); }

  // Ends the program with SIGTERM and waits for it; its wait status (-1 when it was not running).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

  bool ready() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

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

  // One call: the status line and the body, or none when no whole answer came within `seconds`.
  std::optional<std::pair<std::string, std::string>> call(const std::string& name, const common::Json& args,
                                                          long seconds = 10) const {
    const int socket = open("POST", "/__ipc/" + name, args.dump());
    timeval limit{seconds, 0};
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

inline common::Json bytes_json(const std::string& text) {
  common::Json data = common::Json::array();
  for (const char c : text) data.push_back(static_cast<unsigned char>(c));
  return data;
}

}  // namespace tavelorn::testing
