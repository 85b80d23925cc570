// Tests of ending a child's process tree.

#include "process/process_tree.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "process/spawn.hpp"
#include "support/processes.hpp"

namespace tavelorn::process {
namespace {

using namespace std::chrono_literals;
using testing::ScratchFolder;

TEST(KillProcessTree, EndsTheChildAndEverythingInItsGroup) {
  ScratchFolder folder;
  const std::string pid_file = folder.str() + "/pid";
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", "sleep 30 & echo $! > " + pid_file + "; wait"};
  SpawnResult started = spawn(options);
  ASSERT_TRUE(started.spawned);
  auto child = started.spawned->child;
  pid_t grandchild = 0;
  ASSERT_TRUE(testing::eventually(
      [&] {
        std::ifstream(pid_file) >> grandchild;
        return grandchild > 0;
      },
      3s));
  kill_process_tree(*child);
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->run_code(), -SIGKILL);
  EXPECT_TRUE(testing::eventually_gone(grandchild, 3s));
}

}  // namespace
}  // namespace tavelorn::process
