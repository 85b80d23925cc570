// What a terminal session's programs leave behind: a process that dropped the session's tag and left
// its session still ends with the session when something ties it to the session, what other programs
// started does not, and nothing stays a zombie of ours.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "process/process_tree.hpp"
#include "support.hpp"
#include "terminal/terminal_manager.hpp"
#include "workspace/handoff.hpp"

namespace tavelorn::terminal {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::failure_of;
using testing::output_of;
using testing::python_command;
using testing::sh_command;

// Reads the pid that a process wrote into `file`; 0 until it has.
pid_t pid_in(const std::string& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// The parent of a process as /proc tells it; 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  std::istringstream(text.substr(close + 1)) >> state >> parent;
  return parent;
}

bool exists(pid_t pid) {
  return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Shell text that starts `sleep 300` without the session's tag, in a session of its own, and writes
// its pid into `file` once it runs.
std::string escape(const std::string& file, bool keeps_terminal, bool orphaned) {
  const std::string leave = "env -u " + std::string(process::kRunTreeVariable) + " setsid sh -c 'echo $$ > " +
                            file + ".new; mv " + file + ".new " + file + "; exec sleep 300'" +
                            (keeps_terminal ? "" : " </dev/null >/dev/null 2>&1") + " &";
  // In a subshell that ends at once, its parent is gone before it runs: it comes back to us.
  return orphaned ? "( " + leave + " ); " : leave + " ";
}

// A manager whose sessions look at what descends from their programs often, so that a test need not wait long
// for a look.
std::unique_ptr<TerminalManager> watchful_manager(Duration look = 10ms) {
  TerminalOptions options;
  options.descendants_look = look;
  return std::make_unique<TerminalManager>(options);
}

TEST(SessionProcesses, WhatDroppedTheTagAndLeftTheSessionEndsWithTheSessionWhenTiedToIt) {
  enum class End { killed, exits, manager_ends };
  const struct {
    const char* name;
    End end;
    bool keeps_terminal;
    bool orphaned;
    bool ends;
  } cases[] = {
      {"killed, keeping the terminal, child of the shell", End::killed, true, false, true},
      {"killed, terminal let go of, child of the shell", End::killed, false, false, true},
      // Orphaned before anything saw it, holding neither the tag nor the terminal: nothing tells it from a
      // process that another program started meanwhile (one the desktop's opener launched).
      {"killed, terminal let go of, orphaned", End::killed, false, true, false},
      {"the shell exits, keeping the terminal, orphaned", End::exits, true, true, true},
      {"the shell exits, terminal let go of, child of the shell", End::exits, false, false, true},
      {"the program ends, keeping the terminal, orphaned", End::manager_ends, true, true, true},
      {"the program ends, terminal let go of, child of the shell", End::manager_ends, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir folder;
    const std::string file = folder.path + "/pid";
    EventLog log;  // outlives the manager, whose end still reports to it
    // A process orphaned at once is seen only if a look falls into that moment: here none does.
    auto manager = watchful_manager(c.ends ? Duration(10ms) : Duration(1h));
    // The shell lives on a moment after its child began, time enough for the session to look at it.
    const std::string then = c.end == End::exits
                                 ? "while [ ! -e " + file + " ]; do sleep 0.05; done; sleep 0.5; exit 0"
                                 : "exec sleep 300";
    // The session looks once as its watcher starts, however busy the computer: a process meant to be
    // unseen begins well after that look.
    const std::string first = c.ends ? "" : "sleep 2; ";
    ASSERT_EQ(failure_of(manager->start_session(
                  log.sink(), "s", sh_command(first + escape(file, c.keeps_terminal, c.orphaned) + then),
                  std::nullopt, std::nullopt, std::nullopt)),
              std::nullopt);
    ASSERT_TRUE(testing::eventually([&] { return pid_in(file) > 0; }));
    const pid_t escaped = pid_in(file);
    std::this_thread::sleep_for(500ms);
    switch (c.end) {
      case End::killed:
        EXPECT_TRUE(exists(escaped));
        EXPECT_EQ(failure_of(manager->kill("s")), std::nullopt);
        break;
      case End::exits:
        break;
      case End::manager_ends:
        EXPECT_TRUE(exists(escaped));
        manager.reset();
        break;
    }
    EXPECT_TRUE(log.wait_for_exit("s", 20s));
    if (c.ends) {
      EXPECT_TRUE(testing::eventually([&] { return !exists(escaped); })) << "still there: " << escaped;
    } else {
      EXPECT_TRUE(exists(escaped));
    }
    ::kill(escaped, SIGKILL);
  }
}

TEST(SessionProcesses, AnotherSessionsEndLeavesWhatThisOneStarted) {
  testing::ScratchDir folder;
  const std::string older_file = folder.path + "/older";
  const std::string newer_file = folder.path + "/newer";
  EventLog log;
  auto manager = watchful_manager();
  // The older session's process is seen in it, then its parent ends while the newer session runs.
  ASSERT_EQ(failure_of(manager->start_session(
                log.sink(), "older",
                sh_command("read go; ( " + escape(older_file, false, false) + "sleep 0.5 ); exec sleep 300"),
                std::nullopt, std::nullopt, std::nullopt)),
            std::nullopt);
  ASSERT_EQ(failure_of(manager->start_session(log.sink(), "newer",
                                              sh_command(escape(newer_file, true, true) + "exec sleep 300"),
                                              std::nullopt, std::nullopt, std::nullopt)),
            std::nullopt);
  ASSERT_TRUE(testing::eventually([&] { return pid_in(newer_file) > 0; }));
  // The older session's process begins after the newer session did, and holds no terminal.
  const std::string go = "go\n";
  ASSERT_EQ(
      failure_of(manager->write("older", {reinterpret_cast<const std::uint8_t*>(go.data()), go.size()})),
      std::nullopt);
  ASSERT_TRUE(testing::eventually([&] { return pid_in(older_file) > 0; }));
  const pid_t older = pid_in(older_file);
  const pid_t newer = pid_in(newer_file);
  // Its parent has ended: it came back to us.
  ASSERT_TRUE(testing::eventually([&] { return parent_of(older) == ::getpid(); }));

  EXPECT_EQ(failure_of(manager->kill("newer")), std::nullopt);
  ASSERT_TRUE(log.wait_for_exit("newer"));
  EXPECT_TRUE(testing::eventually([&] { return !exists(newer); }));
  EXPECT_TRUE(exists(older)) << "the older session's process went with the newer session";

  EXPECT_EQ(failure_of(manager->kill("older")), std::nullopt);
  ASSERT_TRUE(log.wait_for_exit("older"));
  EXPECT_TRUE(testing::eventually([&] { return !exists(older); }));
  ::kill(older, SIGKILL);
  ::kill(newer, SIGKILL);
}

TEST(SessionProcesses, WhatAProgramOfTheDesktopsOpenerStartedOutlivesAnUnrelatedTerminal) {
  testing::ScratchDir folder;
  const std::string file = folder.path + "/pid";
  // An opener that starts a program, which starts a process with nothing of ours (no tag, another session,
  // no terminal) and ends at once, while a terminal of ours runs.
  std::filesystem::create_directory(folder.path + "/bin");
  {
    std::ofstream opener(folder.path + "/bin/xdg-open");
    opener << "#!/bin/sh\nenv -i /usr/bin/setsid -f /bin/sh -c 'echo $$ > " << file << ".new; mv " << file
           << ".new " << file << "; exec sleep 300' </dev/null >/dev/null 2>&1\n";
  }
  std::filesystem::permissions(folder.path + "/bin/xdg-open", std::filesystem::perms::owner_all);
  EventLog log;
  auto manager = watchful_manager();
  ASSERT_EQ(failure_of(manager->start_session(log.sink(), "s", sh_command("exec sleep 300"), std::nullopt,
                                              std::nullopt, std::nullopt)),
            std::nullopt);
  process::Environment environment = process::Environment::current();
  environment.set("PATH", folder.path + "/bin:" + environment.get("PATH").value_or("/usr/bin:/bin"));
  ASSERT_EQ(workspace::start_opener(folder.path + "/notes.txt", environment), 0);
  ASSERT_TRUE(testing::eventually([&] { return pid_in(file) > 0; }));
  const pid_t opened = pid_in(file);
  // Its parent has ended: it came back to us, begun while the terminal ran.
  ASSERT_TRUE(testing::eventually([&] { return parent_of(opened) == ::getpid(); }));

  EXPECT_EQ(failure_of(manager->kill("s")), std::nullopt);
  ASSERT_TRUE(log.wait_for_exit("s"));
  manager.reset();
  EXPECT_TRUE(exists(opened)) << "the terminal's end took a process of the opener's program";
  ::kill(opened, SIGKILL);
}

TEST(SessionProcesses, AProgramThatForksAndEndsLeavesNoZombie) {
  const struct {
    const char* name;
    PtyCommand command;
    bool session_goes_on;
  } cases[] = {
      // The shell's program ends at once and leaves its child to us, while the terminal stays open.
      {"a program in a shell terminal", sh_command("sh -c 'sleep 0.3 & echo child=$!'; exec sleep 300"),
       true},
      {"an interactive run",
       python_command("import os, time\n"
                      "pid = os.fork()\n"
                      "if pid == 0:\n"
                      "    time.sleep(0.3)\n"
                      "    os._exit(0)\n"
                      "print('child=%d' % pid)\n"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog log;
    TerminalManager manager;
    ASSERT_EQ(failure_of(manager.start_session(log.sink(), "s", c.command, std::nullopt, std::nullopt,
                                               std::nullopt)),
              std::nullopt);
    ASSERT_TRUE(log.wait_for([](const testing::Events& e) {
      const std::string output = output_of(e, "s");
      return testing::number_after(output, "child=").has_value() && output.find('\n') != std::string::npos;
    }));
    const auto child = testing::number_after(output_of(log.events(), "s"), "child=");
    ASSERT_TRUE(child);
    // Gone altogether: not even a zombie waiting for us.
    EXPECT_TRUE(testing::eventually([&] { return !exists(static_cast<pid_t>(*child)); }));
    // The run ends with its program (its exit event may come after the child is gone); the shell goes on.
    if (c.session_goes_on) {
      EXPECT_TRUE(testing::exits_of(log.events(), "s").empty());
    } else {
      EXPECT_TRUE(log.wait_for_exit("s"));
    }
  }
}

}  // namespace
}  // namespace tavelorn::terminal
