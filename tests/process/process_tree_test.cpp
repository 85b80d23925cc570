// Tests of ending a child's process tree.

#include "process/process_tree.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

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

// Starts `sleep 30` in a session of its own through a shell that ends at once, so that it comes back
// to us, with kRunTreeVariable set to `tag` (or not set at all); returns its pid.
pid_t start_orphan(const ScratchFolder& folder, const std::optional<std::string>& tag) {
  const std::string pid_file = folder.file("orphan");
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", "setsid sleep 30 & echo $! > " + pid_file};
  options.environment = Environment::current();
  if (tag) {
    options.environment->set(kRunTreeVariable, *tag);
  } else {
    options.environment->unset(kRunTreeVariable);
  }
  SpawnResult started = spawn(options);
  if (!started.spawned || !started.spawned->child->wait()) return 0;
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  return pid;
}

TEST(EndProcessTree, EndsTheOrphansOfTheRunWhetherTheyKeptItsTagAndLeavesOthers) {
  become_child_subreaper();
  enum class Tag { the_runs, none, seen_in_the_run, detached, another_runs };
  const struct {
    const char* name;
    Tag tag;
    bool before_the_run;
    bool ended;
  } cases[] = {
      {"with the run's tag", Tag::the_runs, false, true},
      {"without a tag, seen descending from the run", Tag::seen_in_the_run, false, true},
      // Such as what a program that the desktop's opener launched started: beginning during the run
      // ties nothing to it.
      {"without a tag, begun during the run, never seen in it", Tag::none, false, false},
      {"without a tag, begun before the run", Tag::none, true, false},
      {"with a detached process's tag", Tag::detached, false, false},
      {"with another run's tag", Tag::another_runs, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    // Only where the case needs it: a run that had begun before the orphan could be the one that started it.
    std::optional<RunTree> other;
    if (c.tag == Tag::another_runs) other.emplace();
    pid_t orphan = 0;
    if (c.before_the_run) {
      orphan = start_orphan(folder, std::nullopt);
      // A run begins at least one clock tick after it.
      std::this_thread::sleep_for(50ms);
    }
    const RunTree run;
    SpawnOptions options;
    options.program = "sleep";
    options.args = {"30"};
    if (c.tag == Tag::seen_in_the_run) {
      // The run's own child leaves the tag and the session behind, then waits while the run looks.
      options.program = "sh";
      const std::string file = folder.file("orphan");
      options.args = {"-c", "env -u " + std::string(kRunTreeVariable) + " setsid sh -c 'echo $$ > " + file +
                                ".new; mv " + file + ".new " + file + "; exec sleep 30' & exec sleep 30"};
    }
    options.environment = Environment::current();
    options.environment->set(kRunTreeVariable, run.tag());
    SpawnResult root = spawn(options);
    ASSERT_TRUE(root.spawned);
    if (!c.before_the_run) {
      switch (c.tag) {
        case Tag::seen_in_the_run:
          ASSERT_TRUE(testing::eventually([&] {
            std::ifstream(folder.file("orphan")) >> orphan;
            return orphan > 0;
          }));
          run.note_descendants(root.spawned->child->pid());
          // Its parent ends: it comes back to us without the tag.
          kill_process_tree(*root.spawned->child);
          break;
        case Tag::the_runs:
          orphan = start_orphan(folder, run.tag());
          break;
        case Tag::none:
          orphan = start_orphan(folder, std::nullopt);
          break;
        case Tag::detached:
          orphan = start_orphan(folder, new_detached_tag());
          break;
        case Tag::another_runs:
          orphan = start_orphan(folder, other->tag());
          break;
      }
    }
    ASSERT_GT(orphan, 0);
    ASSERT_TRUE(testing::eventually([&] {
      std::ifstream stat("/proc/" + std::to_string(orphan) + "/stat");
      std::string text;
      std::getline(stat, text);
      return text.find(") S " + std::to_string(::getpid()) + " ") != std::string::npos;
    })) << "the orphan never came back to us";

    kill_process_tree(*root.spawned->child);
    end_process_tree(*root.spawned->child, run.tag());
    EXPECT_EQ(testing::process_gone(orphan), c.ended);
    ::kill(orphan, SIGKILL);
    // The reaper takes it: nothing of ours is left, not even a zombie.
    EXPECT_TRUE(
        testing::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(orphan)); }));
  }
}

}  // namespace
}  // namespace tavelorn::process
