// Tests of starting children: signals, session, descriptors, folder, environment and failures.

#include "process/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "common/os_error.hpp"
#include "support/processes.hpp"

namespace tavelorn::process {
namespace {

using testing::ScratchFolder;

// Reads all of a pipe (blocking); the child must close it.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Spawns `program args...` with stdout captured, waits for it and returns what it printed.
std::string output_of(SpawnOptions options) {
  options.stdout_mode = Stdio::pipe();
  SpawnResult started = spawn(options);
  if (!started.spawned) return "spawn failed: " + common::os_error_text(started.error);
  std::string out = read_all(started.spawned->stdout_pipe.get());
  started.spawned->child->wait();
  return out;
}

std::string status_line(const std::string& status, const std::string& key) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
  }
  return "missing";
}

TEST(Spawn, ChildStartsWithDefaultSignalsItsOwnSessionAndNoInheritedDescriptors) {
  ignore_sigpipe();
  // Dispositions and a mask that must not reach the child, and a descriptor without close-on-exec.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {};
  ::sigaction(SIGINT, &ignore, &old_int);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);

  SpawnOptions options;
  options.program = "cat";
  options.args = {"/proc/self/status"};
  const std::string status = output_of(options);
  options.program = "ls";
  options.args = {"/proc/self/fd"};
  const std::string fds = output_of(options);
  options.program = "sh";
  options.args = {"-c", "read pid comm state ppid pgid sid rest < /proc/$$/stat; echo $pid $pgid $sid"};
  const std::string ids = output_of(options);

  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);

  // Signal n is bit n-1. The C library keeps its two internal signals (32 and 33) ignored across
  // posix_spawn; every other signal must be at its default and none blocked.
  const unsigned long long ignored = std::stoull(status_line(status, "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << status_line(status, "SigIgn");
  EXPECT_EQ(status_line(status, "SigBlk"), "\t0000000000000000");
  // 0, 1, 2 and the folder ls itself is listing.
  EXPECT_EQ(fds, "0\n1\n2\n3\n");
  std::istringstream words(ids);
  long pid = 0, pgid = 0, sid = 0;
  words >> pid >> pgid >> sid;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(pgid, pid);
  EXPECT_EQ(sid, pid);
}

TEST(Spawn, StartsInTheWorkingFolderWithTheGivenEnvironment) {
  ScratchFolder folder;
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", "pwd; echo \"$ONLY\"; echo \"${HOME-unset}\""};
  options.working_folder = folder.str();
  Environment environment;
  environment.set("PATH", "/usr/bin:/bin");
  environment.set("ONLY", "this");
  options.environment = environment;
  EXPECT_EQ(output_of(options), folder.str() + "\nthis\nunset\n");
}

TEST(Spawn, ReportsWhyAProgramDidNotStart) {
  ScratchFolder folder;
  struct Case {
    std::string program;
    std::optional<std::string> working_folder;
    int error;
  };
  const Case cases[] = {
      {"tavelorn-no-such-program", std::nullopt, ENOENT},
      {folder.write("not-executable", "x"), std::nullopt, EACCES},
      {"sh", folder.str() + "/missing", ENOENT},
  };
  for (const Case& c : cases) {
    SpawnOptions options;
    options.program = c.program;
    options.working_folder = c.working_folder;
    options.stdout_mode = Stdio::pipe();
    const std::size_t before = testing::open_descriptor_count();
    const SpawnResult started = spawn(options);
    EXPECT_FALSE(started.spawned) << c.program;
    EXPECT_EQ(started.error, c.error) << c.program;
    EXPECT_EQ(testing::open_descriptor_count(), before) << "pipes of a failed start are closed";
  }
  EXPECT_EQ(common::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavelorn::process
