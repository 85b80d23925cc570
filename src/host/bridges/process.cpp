#include "host/bridges/process.hpp"

#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "common/result.hpp"
#include "host/application.hpp"
#include "host/bridges/core.hpp"

extern char** environ;

namespace tavelorn::host {
namespace {

// This process's executable, as the system names it now.
std::string own_executable() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// This process's arguments, its own name first.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

// Starts the program anew: default signal handling, nothing but the standard streams inherited.
common::Status start_again(const std::string& executable, const std::vector<std::string>& arguments) {
  if (executable.empty()) return common::fail("the program's executable is not known");
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  const int failed = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return common::fail(common::os_error_text(failed));
  // The new instance outlives this process, which ends now; the system adopts it.
  return {};
}

struct Restart {
  std::string executable = own_executable();
  std::vector<std::string> arguments = own_arguments();
  bool requested = false;

  Restart() = default;
  Restart(const Restart&) = delete;
  Restart& operator=(const Restart&) = delete;

  // The bridge goes away with the application, after its main loop has ended and its window, its
  // bridges and the program's shared objects are gone: the moment to start the new instance.
  ~Restart() {
    if (!requested) return;
    if (const auto started = start_again(executable, arguments); !started)
      std::fprintf(stderr, "tavelorn: cannot restart: %s\n", started.error().c_str());
  }
};

}  // namespace

void add_process_bridge(Application& app) {
  auto restart = std::make_shared<Restart>();
  app.router().add_command("plugin:process|restart", [&app, restart](Invocation call) {
    call.reply.resolve(nullptr);
    if (restart->requested) return;
    restart->requested = true;
    // After the answer has gone: an ordinary close of the window (the page stores what waits to be
    // saved, and the hooks clean up), with which the main loop ends; without a window (the
    // development server), the end of the main loop.
    on_main_loop([&app] {
      if (GtkWindow* window = app.main_window()) return close_window(window);
      app.quit();
    });
  });
}

}  // namespace tavelorn::host
