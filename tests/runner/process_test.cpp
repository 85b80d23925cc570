/*
 * Starts real programs such as sh, cat, ls and sleep and checks what the process layer promises
 * about them: how a program is found, what the child inherits, how its end is reported and how it
 * is stopped. Most spawn tests fill a SpawnOptions, hand it to spawn and then either read the
 * captured output or wait on the child handle. The signal and descriptor test changes state of the
 * whole test process, so it starts its children while that state is altered and puts it back
 * before checking the results. The tests that stop something use sleeps far longer than the test,
 * so a child that survives shows up by its pid.
 */
#include "runner/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <sstream>

#include "runner/process_runner.hpp"
#include "support.hpp"

namespace tavelorn::runner {
namespace {

using namespace std::chrono_literals;
using testing::run_sync;
using testing::ScratchFolder;

// Reads all of a pipe (blocking); the child must close it.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    // Both the end of the pipe (0) and an error (-1) end the loop, and an error returns what had
    // arrived so far. The end is seen only once every copy of the write end is closed, so a
    // background process that still holds the child's stdout keeps this call waiting.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Spawns `program args...` with stdout captured, waits for it and returns what it printed.
std::string output_of(SpawnOptions options) {
  // The options are a copy, so a caller can change program and args and pass the same object
  // again, as the signal test does three times.
  options.stdout_mode = Stdio::pipe();
  SpawnResult started = spawn(options);
  // A failed start comes back as text, so the caller's comparison fails and shows the system's
  // reason.
  if (!started.spawned) return "spawn failed: " + os_error_text(started.error);
  // Reading comes before waiting: a child that prints more than the pipe holds blocks until
  // someone reads, and waiting for it first would never end.
  std::string out = read_all(started.spawned->stdout_pipe.get());
  started.spawned->child->wait();
  return out;
}

std::string status_line(const std::string& status, const std::string& key) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    // The colon is part of the match, so a key does not match a longer one that begins the same
    // way. What follows the colon is returned with its leading tab, which the SigBlk check
    // expects.
    if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
  }
  return "missing";
}

TEST(PathSearch, FollowsExecvpRules) {
  ScratchFolder dirs;
  const std::string a = dirs.str() + "/a", b = dirs.str() + "/b", c = dirs.str() + "/c";
  dirs.write("a/plain", "not executable");
  dirs.write("b/plain", "#!/bin/sh\n", true);
  dirs.write("a/only-plain", "not executable");
  std::filesystem::create_directories(a + "/tool");  // a folder by the name is no match
  dirs.write("c/tool", "#!/bin/sh\n", true);
  dirs.write("b/here", "#!/bin/sh\n", true);

  struct Case {
    std::string name;
    std::optional<std::string> path;
    std::string found;
    int error;
  };
  const Case cases[] = {
      {"plain", a + ":" + b, b + "/plain", 0},  // a file without execute permission is passed over
      {"tool", a + ":" + c, c + "/tool", 0},    // and so is a folder
      {"only-plain", a + ":" + b, "", EACCES},  // nothing better: permission denied
      {"missing", a + ":" + b, "", ENOENT},     //
      {"sub/dir/name", a, "sub/dir/name", 0},   // a name with a slash is not searched
      {"", a, "", ENOENT},                      //
      {"sh", std::nullopt, "/bin/sh", 0},       // no PATH at all: /bin:/usr/bin
      {"plain", ":" + b, b + "/plain", 0},      // an empty element is the current folder
  };
  for (const Case& c : cases) {
    // An empty `found` column goes with an error and a filled one with 0, so both halves of the
    // result are checked for each row.
    const PathSearch found = search_path(c.name, c.path);
    EXPECT_EQ(found.path, c.found) << c.name;
    EXPECT_EQ(found.error, c.error) << c.name;
  }

  // An empty element finds programs in the current folder, reported as an absolute path.
  const std::string before = std::filesystem::current_path();
  // The current folder belongs to the whole process. It is changed just for this one search and
  // restored before the expectations, so that a failing check cannot leave later tests in the
  // wrong folder.
  std::filesystem::current_path(b);
  // The path ends in a colon, so its second element is empty. The search passes over the folder
  // that does not exist and goes on to the current folder, which is b at this moment.
  const PathSearch here = search_path("here", std::string("/nonexistent:"));
  std::filesystem::current_path(before);
  EXPECT_EQ(here.path, b + "/here");
  EXPECT_EQ(here.error, 0);

  Environment environment;
  environment.set("PATH", a + ":" + c);
  EXPECT_EQ(locate_program("tool", environment), c + "/tool");
  // A name that PATH does not hold comes back unchanged instead of empty.
  EXPECT_EQ(locate_program("python3.99", environment), "python3.99");
}

TEST(Environment, SetsReplacesAndRemovesVariables) {
  Environment environment;
  environment.set("A", "1");
  // AB begins with A, so a lookup or removal that compared just the beginning of an entry would
  // hit the wrong variable.
  environment.set("AB", "2");
  environment.set("A", "3");
  EXPECT_EQ(environment.get("A"), "3");
  EXPECT_EQ(environment.get("AB"), "2");
  EXPECT_EQ(environment.get("B"), std::nullopt);
  environment.unset("A");
  // A was set twice and removed once. Just AB is left, so the second set replaced the first entry
  // and did not add another one.
  EXPECT_EQ(environment.entries(), std::vector<std::string>{"AB=2"});

  Environment base;
  // The caller's 0 must give way to 1, while KEEP passes through untouched. Its value has an
  // equals sign of its own, so an entry has to be split at the first one.
  base.set("PYTHONUTF8", "0");
  base.set("KEEP", "x=y");
  const Environment run = run_environment(base);
  EXPECT_EQ(run.get("PYTHONUTF8"), "1");
  EXPECT_EQ(run.get("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(run.get("JAVA_TOOL_OPTIONS"),
            "-Dfile.encoding=UTF-8 -Dstdout.encoding=UTF-8 -Dstderr.encoding=UTF-8");
  EXPECT_EQ(run.get("KEEP"), "x=y");
}

TEST(Spawn, ChildStartsWithDefaultSignalsItsOwnSessionAndNoInheritedDescriptors) {
  ignore_sigpipe();
  // Dispositions and a mask that must not reach the child, and a descriptor without close-on-exec.
  struct sigaction ignore {};
  // Ignored signals and the blocked mask both survive exec, so without a reset in spawn the
  // child's status would show SIGINT as ignored and SIGUSR1 as blocked.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {};
  ::sigaction(SIGINT, &ignore, &old_int);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // Opened without O_CLOEXEC, so a plain fork and exec would pass it on and ls would list one more
  // number.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);

  SpawnOptions options;
  options.program = "cat";
  options.args = {"/proc/self/status"};
  // All three children start while the signals are altered and the extra descriptor is open.
  // Putting the state back earlier would leave nothing for the checks to find.
  const std::string status = output_of(options);
  options.program = "ls";
  options.args = {"/proc/self/fd"};
  const std::string fds = output_of(options);
  options.program = "sh";
  // The fields of /proc/PID/stat are split at spaces in the order pid, name, state, parent, group,
  // session. The shell's name has no space in it, so the words line up with the variables.
  options.args = {"-c", "read pid comm state ppid pgid sid rest < /proc/$$/stat; echo $pid $pgid $sid"};
  const std::string ids = output_of(options);

  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);

  // Signal n is bit n-1. The C library keeps its two internal signals (32 and 33) ignored across
  // posix_spawn; every other signal must be at its default and none blocked.
  const unsigned long long ignored = std::stoull(status_line(status, "SigIgn"), nullptr, 16);
  // Signals 32 and 33 are bits 31 and 32, that is 0x80000000 + 0x100000000 = 0x180000000. A SIGINT
  // that stayed ignored is signal 2, bit 1, and would leave 0x2 here.
  EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << status_line(status, "SigIgn");
  EXPECT_EQ(status_line(status, "SigBlk"), "\t0000000000000000");
  // 0, 1, 2 and the folder ls itself is listing.
  EXPECT_EQ(fds, "0\n1\n2\n3\n");
  std::istringstream words(ids);
  long pid = 0, pgid = 0, sid = 0;
  words >> pid >> pgid >> sid;
  EXPECT_GT(pid, 0);
  // The leader of a new session also leads a new process group, so all three numbers are the same.
  // A child left in the test's own session would show other ids.
  EXPECT_EQ(pgid, pid);
  EXPECT_EQ(sid, pid);
}

TEST(Spawn, StartsInTheWorkingFolderWithTheGivenEnvironment) {
  ScratchFolder folder;
  SpawnOptions options;
  options.program = "sh";
  // ${HOME-unset} prints "unset" only if HOME is not set, which shows that the given environment
  // replaces the parent's and is not merged with it.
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
  // The last row has a program that exists and a working folder that does not. It gives ENOENT
  // just like an unknown program, so the number alone does not tell the two apart.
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
    // Counted just before the start and compared while `started` is still alive, so a descriptor
    // kept inside the failed result would be noticed too.
    const std::size_t before = testing::open_descriptor_count();
    const SpawnResult started = spawn(options);
    EXPECT_FALSE(started.spawned) << c.program;
    EXPECT_EQ(started.error, c.error) << c.program;
    EXPECT_EQ(testing::open_descriptor_count(), before) << "pipes of a failed start are closed";
  }
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Child, ReportsExitCodesAndSignalsTheWayEachCallerNeedsThem) {
  struct Case {
    std::string script;
    std::int32_t run_code;
    std::int32_t shell_code;
  };
  // A signal is reported in two ways: run_code gives it negated and shell_code adds 128, so signal
  // 9 becomes -9 and 137, and signal 15 becomes -15 and 143. A normal exit code is the same in
  // both.
  const Case cases[] = {
      {"exit 0", 0, 0}, {"exit 3", 3, 3}, {"kill -9 $$", -9, 137}, {"kill -TERM $$", -15, 143}};
  for (const Case& c : cases) {
    SpawnOptions options;
    options.program = "sh";
    options.args = {"-c", c.script};
    SpawnResult started = spawn(options);
    ASSERT_TRUE(started.spawned);
    const auto status = started.spawned->child->wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(status->run_code(), c.run_code) << c.script;
    EXPECT_EQ(status->shell_code(), c.shell_code) << c.script;
  }
}

TEST(Child, DroppingAChildThatRunsKillsAndReapsIt) {
  SpawnOptions options;
  options.program = "sleep";
  options.args = {"30"};
  SpawnResult started = spawn(options);
  ASSERT_TRUE(started.spawned);
  // Copied now, because the handle is gone after the reset and the checks below need the number.
  const pid_t pid = started.spawned->child->pid();
  // No copy of the handle was taken, so this drops the last one and its destructor has to end a
  // sleep that would otherwise run for 30 seconds.
  started.spawned->child.reset();
  // Reaped by us: not even a zombie is left, and the pid is no child of ours any more.
  EXPECT_TRUE(testing::eventually_gone(pid));
  // With WNOHANG a child still running would give 0 and an unreaped one its pid. Only a pid that
  // is no longer our child gives -1 with ECHILD.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Child, SignalsAfterReapingReachNobody) {
  SpawnOptions options;
  options.program = "true";
  SpawnResult started = spawn(options);
  ASSERT_TRUE(started.spawned);
  Child& child = *started.spawned->child;
  ASSERT_TRUE(child.wait());
  EXPECT_TRUE(child.reaped());
  // Nothing to hit: these must not signal a recycled pid (or this test's own group).
  child.signal_group(SIGKILL);
  child.signal(SIGKILL);
  // A stray signal cannot be observed directly. A SIGKILL to the test's own group would end this
  // process, so reaching this line is the check.
  SUCCEED();
}

TEST(WaitUntil, ReportsTheEndOrTheDeadlineWithoutBlockingTheExecutor) {
  SpawnOptions options;
  options.program = "sleep";
  // The program lasts 200 ms, so the first deadline of 60 ms falls before its end and the second
  // of 5 s after it. The same child is waited for twice, so a missed deadline must leave it
  // running and still waitable.
  options.args = {"0.2"};
  SpawnResult started = spawn(options);
  ASSERT_TRUE(started.spawned);
  auto child = started.spawned->child;

  // Meanwhile a timer on the same executor keeps ticking.
  const auto [early, late, ticks] =
      run_sync([&]() -> asio::awaitable<std::tuple<WaitOutcome, WaitOutcome, int>> {
        // The lambda is a temporary that lives until run_sync returns, which keeps its captured
        // references valid for the coroutine across each suspension.
        const auto executor = co_await asio::this_coro::executor;
        // Shared with the detached coroutine, which nobody awaits and which must therefore own
        // what it counts in.
        auto ticks = std::make_shared<int>(0);
        asio::co_spawn(
            executor,
            [ticks]() -> asio::awaitable<void> {
              asio::steady_timer timer(co_await asio::this_coro::executor);
              for (int i = 0; i < 5; ++i) {
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
                ++*ticks;
              }
            },
            asio::detached);
        const WaitOutcome early = co_await wait_until(child, Clock::now() + 60ms);
        const WaitOutcome late = co_await wait_until(child, Clock::now() + 5s);
        // The count is read after the second wait, about 200 ms in, while five ticks need about 50
        // ms. A wait that blocked the executor's thread would have kept the timer from running.
        co_return std::tuple{early, late, *ticks};
      }());
  EXPECT_EQ(early.kind, WaitOutcome::Kind::deadline);
  EXPECT_EQ(late.kind, WaitOutcome::Kind::ended);
  ASSERT_TRUE(late.status);
  EXPECT_EQ(late.status->run_code(), 0);
  EXPECT_EQ(ticks, 5);
  EXPECT_TRUE(child->reaped());
}

TEST(KillProcessTree, EndsTheChildAndEverythingInItsGroup) {
  ScratchFolder folder;
  const std::string pid_file = folder.str() + "/pid";
  SpawnOptions options;
  options.program = "sh";
  // A shell without job control leaves a background command in its own process group, so the sleep
  // can be reached through the group of the child. The shell writes the sleep's pid and then stays
  // alive in wait.
  options.args = {"-c", "sleep 30 & echo $! > " + pid_file + "; wait"};
  SpawnResult started = spawn(options);
  ASSERT_TRUE(started.spawned);
  auto child = started.spawned->child;
  pid_t grandchild = 0;
  // Polls for up to 300 times 10 ms, about 3 s. Reading a file that is missing or still empty
  // leaves the pid at 0, which means try again.
  for (int i = 0; i < 300 && grandchild == 0; ++i) {
    std::ifstream(pid_file) >> grandchild;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(grandchild, 0);
  // Has to come before the wait, which would otherwise last as long as the 30-second sleep.
  kill_process_tree(*child);
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->run_code(), -SIGKILL);
  // The sleep is a grandchild, so waiting for the shell says nothing about it. It is looked for by
  // its own pid.
  EXPECT_TRUE(testing::eventually_gone(grandchild));
}

}  // namespace
}  // namespace tavelorn::runner
