// What the program's terminals started ends with the program: a process that left its terminal's
// session (setsid) in a shell terminal and in an interactive run is gone once the program has ended
// on SIGTERM.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/records.hpp"
#include "support/processes.hpp"
#include "support/served_program.hpp"

namespace tavelorn::testing {
namespace {

using namespace std::chrono_literals;
using Json = common::Json;

// The live (not zombie) processes whose command line is exactly `argv`.
std::vector<pid_t> processes_running(const std::vector<std::string>& argv) {
  std::string wanted;
  for (const std::string& arg : argv) wanted += arg + '\0';
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    // Read with plain calls: a process may end while it is read.
    const int fd = ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string cmdline;
    char buffer[512];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) cmdline.append(buffer, got);
    ::close(fd);
    if (cmdline == wanted && !process_gone(static_cast<pid_t>(pid))) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

TEST(ServeExit, ProcessesThatLeftTheirTerminalsSessionEndWithTheProgram) {
  ServedProgram server;
  ASSERT_TRUE(server.ready());
  ScratchFolder root;
  // Seconds no other process on the machine sleeps for.
  const std::string shell_sleep = std::to_string(900000 + ::getpid() % 50000);
  const std::string run_sleep = std::to_string(950000 + ::getpid() % 50000);

  const auto spawned = server.call("terminal_spawn", Json{{"sessionId", "shell"}, {"root", root.str()}});
  ASSERT_TRUE(spawned);
  ASSERT_EQ(spawned->first, "HTTP/1.1 200 OK") << spawned->second;
  const auto typed =
      server.call("terminal_write",
                  Json{{"sessionId", "shell"}, {"data", bytes_json("setsid sleep " + shell_sleep + " &\n")}});
  ASSERT_TRUE(typed);
  ASSERT_EQ(typed->first, "HTTP/1.1 200 OK") << typed->second;

  const std::string program =
      "import subprocess\nsubprocess.Popen(['setsid', 'sleep', '" + run_sleep + "'])\ninput('waiting')\n";
  const auto run = server.call(
      "run_interactive",
      Json{{"sessionId", "run"},
           {"request", Json{{"language", "python"}, {"entryFileName", "main.py"}, {"source", program}}}},
      90);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->first, "HTTP/1.1 200 OK") << run->second;

  ASSERT_TRUE(eventually(
      [&] {
        return !processes_running({"sleep", shell_sleep}).empty();
      },
      30s))
      << "the shell did not start the job";
  ASSERT_TRUE(eventually(
      [&] {
        return !processes_running({"sleep", run_sleep}).empty();
      },
      60s))
      << "the run did not start its process";

  const int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_TRUE(eventually(
      [&] {
        return processes_running({"sleep", shell_sleep}).empty() &&
               processes_running({"sleep", run_sleep}).empty();
      },
      5s));
  // Whatever a failure left behind goes, so that it outlives no test run.
  for (const auto& argv : {std::vector<std::string>{"sleep", shell_sleep}, {"sleep", run_sleep}}) {
    for (const pid_t pid : processes_running(argv)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace tavelorn::testing
