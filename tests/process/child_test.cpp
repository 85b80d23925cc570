// Tests of a started child: exit codes, signals, and reaping when it is dropped.

#include "process/child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "process/spawn.hpp"
#include "support/processes.hpp"

namespace tavelorn::process {
namespace {

using namespace std::chrono_literals;

TEST(Child, ReportsExitCodesAndSignalsTheWayEachCallerNeedsThem) {
  struct Case {
    std::string script;
    std::int32_t run_code;
    std::int32_t shell_code;
  };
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
  const pid_t pid = started.spawned->child->pid();
  started.spawned->child.reset();
  // Reaped by us: not even a zombie is left, and the pid is no child of ours any more.
  EXPECT_TRUE(testing::eventually_gone(pid, 3s));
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
  SUCCEED();
}

}  // namespace
}  // namespace tavelorn::process
