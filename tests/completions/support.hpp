#pragma once

// Helpers of the completion tests: running coroutines to their end, scratch folders, and stand-in
// interpreters (shell scripts that ignore "-c <script>" and play a helper's part).

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.hpp"

namespace tavelorn::testing {

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> work, std::shared_ptr<std::optional<T>> slot) {
  slot->emplace(co_await std::move(work));
}

// Starts `work` on the context; its result lands in the returned slot once the context has run it.
template <class T>
std::shared_ptr<std::optional<T>> spawn_into(asio::io_context& context, asio::awaitable<T> work) {
  auto slot = std::make_shared<std::optional<T>>();
  asio::co_spawn(context, store_result(std::move(work), slot), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  return slot;
}

// Runs `work` on a context of its own until everything it started has finished.
template <class T>
T run_sync(asio::awaitable<T> work) {
  asio::io_context context;
  auto slot = spawn_into(context, std::move(work));
  context.run();
  return std::move(**slot);
}

// Points XDG_RUNTIME_DIR at a private folder for the whole test binary, so that the private base
// (and "tavelorn-completions" in it) is the tests' own.
class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir() {
    ::chmod(folder_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", folder_.str().c_str(), 1);
  }
  const ScratchFolder& folder() const { return folder_; }

 private:
  ScratchFolder folder_;
};

inline const PrivateRuntimeDir& private_runtime_dir() {
  static PrivateRuntimeDir dir;
  return dir;
}

// An environment variable of this process (and so of the helpers it starts) set for the object's
// life, then given back the value it had. Set it while no other thread starts a process.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Other work on a busy computer: one shell spinning for each processor, at the test's own priority,
// killed and reaped when the object goes.
class BusyLoops {
 public:
  BusyLoops() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      char* args[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                      const_cast<char*>("while :; do :; done"), nullptr};
      pid_t pid = 0;
      if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args, environ) == 0) pids_.push_back(pid);
    }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  ~BusyLoops() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

 private:
  std::vector<pid_t> pids_;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stand-in interpreter in `folder`: logs "start <pid>" to `log`, then runs `body` (/bin/sh).
// The body sees LOG (the start log) and DIR (the folder) as variables.
inline std::string fake_python(const ScratchFolder& folder, const std::string& name,
                               const std::string& body) {
  const std::string log = folder.file("starts.log");
  return folder.write(
      name,
      "#!/bin/sh\nDIR='" + folder.str() + "'\nLOG='" + log + "'\necho \"start $$\" >> \"$LOG\"\n" + body,
      true);
}

// The body of a helper that answers each request with one item: the request's source as label,
// its own pid as detail. Every request line is appended to DIR/requests.log first. `before_reply`
// runs before each reply.
inline std::string echo_body(const std::string& before_reply = "") {
  return "echo '{\"ready\": true, \"engine\": \"fake\"}'\n"
         "while IFS= read -r line; do\n"
         "  printf '%s\\n' \"$line\" >> \"$DIR/requests.log\"\n"
         "  src=$(printf '%s' \"$line\" | sed 's/.*\"source\":\"\\([^\"]*\\)\".*/\\1/')\n" +
         before_reply +
         "  printf '{\"engine\": \"fake\", \"items\": [{\"label\": \"%s\", \"insertText\": \"%s\", "
         "\"detail\": \"%s\", \"kind\": \"k\"}]}\\n' \"$src\" \"$src\" \"$$\"\n"
         "done\n";
}

// The pids logged by the stand-ins' starts, in order.
inline std::vector<int> started_pids(const ScratchFolder& folder) {
  std::vector<int> pids;
  for (const std::string& line : read_lines(folder.file("starts.log"))) {
    if (line.rfind("start ", 0) == 0) pids.push_back(std::stoi(line.substr(6)));
  }
  return pids;
}

// A helper is gone within 5 seconds.
inline bool eventually_gone(pid_t pid) {
  return eventually_gone(pid, std::chrono::seconds(5));
}

// Our own child and still unreaped: /proc lists it and we are its parent.
inline bool is_our_zombie_or_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  int parent = 0;
  rest >> state >> parent;
  return parent == ::getpid();
}

}  // namespace tavelorn::testing
