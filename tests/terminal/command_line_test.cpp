// A command line typed only at a shell's prompt (as Run types one): never into a program, whatever way
// it holds the terminal, never into another shell started inside the terminal, and never longer than a
// terminal's line editor takes; a shell that the session's shell replaced itself with takes it at its
// prompt. Under bash and /bin/sh.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "support.hpp"
#include "terminal/shell_terminal.hpp"
#include "terminal/terminal_manager.hpp"

namespace tavelorn::terminal {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::failure_of;
using testing::output_of;

const char* const kShells[] = {"/bin/bash", "/bin/sh"};

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class CommandLine : public ::testing::Test {
 protected:
  // Starts `shell` in the test's folder, with a home of its own (no start-up files of the machine's user).
  void start(const std::string& shell) {
    id = "s" + std::to_string(++started);
    process::Environment environment = base_environment();
    environment.set("SHELL", shell);
    environment.set("HOME", folder.path);
    environment.set("PS1", "$ ");
    ASSERT_EQ(failure_of(spawn_shell_terminal(manager, log.sink(), id, folder.path, std::nullopt,
                                              std::nullopt, std::move(environment))),
              std::nullopt);
  }

  void type(const std::string& text) { ASSERT_EQ(failure_of(manager.write(id, bytes(text))), std::nullopt); }

  std::optional<IdleWrite> when_idle(const std::string& text) {
    common::Result<IdleWrite> written = manager.write_when_idle(id, bytes(text));
    if (!written) return std::nullopt;
    return written.value();
  }

  // Asks (typing nothing) until the answer is `want`.
  bool answers_within(IdleWrite want, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (when_idle("") == want) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string output() { return output_of(log.events(), id); }

  // Ends the session (when it still runs) and waits for its threads.
  void end() {
    (void)manager.kill(id);
    EXPECT_TRUE(manager.wait_until_idle(20s));
  }

  testing::ScratchDir folder;
  std::string id;
  int started = 0;
  EventLog log;  // outlives the manager, whose end still reports to it
  TerminalManager manager;
};

// A program that says it is ready, reads one line and says what it got.
const std::string kReader =
    "import sys\n"
    "print('READY', flush=True)\n"
    "print('PROG GOT %r' % sys.stdin.readline(), flush=True)\n";

// The same, from a process of its own group that took the terminal from the shell.
const std::string kGroupTaker =
    "import os, signal, sys\n"
    "pid = os.fork()\n"
    "if pid:\n"
    "    os.waitpid(pid, 0)\n"
    "    sys.exit(0)\n"
    "os.setpgid(0, 0)\n"
    "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
    "os.tcsetpgrp(0, os.getpid())\n"
    "print('READY', flush=True)\n"
    "print('PROG GOT %r' % sys.stdin.readline(), flush=True)\n";

TEST_F(CommandLine, NeverReachesAProgramWhateverWayItHoldsTheTerminal) {
  const struct {
    const char* name;
    const char* how;  // the line that starts it
    bool shell_goes_on;
  } cases[] = {
      {"at input()", "python3 reader.py\n", true},
      {"after exec", "exec python3 reader.py\n", false},
      {"in its own process group", "python3 taker.py\n", true},
      {"started by a shell without job control", "set +m; python3 reader.py\n", true},
  };
  std::ofstream(folder.path + "/reader.py") << kReader;
  std::ofstream(folder.path + "/taker.py") << kGroupTaker;
  for (const char* shell : kShells) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shell) + ", " + c.name);
      start(shell);
      ASSERT_TRUE(answers_within(IdleWrite::typed));
      type(c.how);
      ASSERT_TRUE(log.wait_for_output(id, "READY\r\n"));
      // However often Run is pressed while the program waits for its line, nothing is typed into it.
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(when_idle("echo RUN_A_$((6*7))\r"), IdleWrite::program);
        std::this_thread::sleep_for(20ms);
      }
      type("own answer\n");
      ASSERT_TRUE(log.wait_for_output(id, "PROG GOT "));
      ASSERT_TRUE(log.wait_for_output(id, "PROG GOT 'own answer\\n'"));
      EXPECT_EQ(output().find("RUN_A_"), std::string::npos);
      if (c.shell_goes_on) {
        // Back at the prompt, the line runs.
        ASSERT_TRUE(answers_within(IdleWrite::typed));
        EXPECT_EQ(when_idle("echo RUN_B_$((6*7))\r"), IdleWrite::typed);
        EXPECT_TRUE(log.wait_for_output(id, "RUN_B_42"));
      } else {
        EXPECT_TRUE(log.wait_for_exit(id));
      }
      end();
    }
  }
}

TEST_F(CommandLine, AShellInsideTheShellIsToldApartAndTheLineRunsOnceItHasExited) {
  const struct {
    const char* name;
    const char* inner;
  } cases[] = {
      {"bash", "bash --norc"},
      {"sh", "sh"},
  };
  for (const char* shell : kShells) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shell) + " running " + c.name);
      start(shell);
      ASSERT_TRUE(answers_within(IdleWrite::typed));
      type(std::string(c.inner) + "\n");
      ASSERT_TRUE(answers_within(IdleWrite::inner_shell));
      EXPECT_EQ(when_idle("echo RUN_A_$((6*7))\r"), IdleWrite::inner_shell);
      // What the inner shell runs is a program, as anywhere.
      type("head -n 1\n");
      ASSERT_TRUE(answers_within(IdleWrite::program));
      type("line\n");
      ASSERT_TRUE(answers_within(IdleWrite::inner_shell));
      type("exit\n");
      ASSERT_TRUE(answers_within(IdleWrite::typed));
      EXPECT_EQ(when_idle("echo RUN_B_$((6*7))\r"), IdleWrite::typed);
      EXPECT_TRUE(log.wait_for_output(id, "RUN_B_42"));
      EXPECT_EQ(output().find("RUN_A_"), std::string::npos);
      end();
    }
  }
}

TEST_F(CommandLine, AShellTheSessionsShellReplacedItselfWithTakesTheLineAtItsPrompt) {
  const struct {
    const char* name;
    const char* how;
  } cases[] = {
      {"bash", "exec bash"},
      {"sh", "exec sh"},
  };
  for (const char* shell : kShells) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shell) + ", " + c.how);
      start(shell);
      ASSERT_TRUE(answers_within(IdleWrite::typed));
      type(std::string(c.how) + "\n");
      type("echo REPLACED_$((2*3))\n");
      ASSERT_TRUE(log.wait_for_output(id, "REPLACED_6\r\n"));
      ASSERT_TRUE(answers_within(IdleWrite::typed));
      EXPECT_EQ(when_idle("echo RUN_A_$((6*7))\r"), IdleWrite::typed);
      EXPECT_TRUE(log.wait_for_output(id, "RUN_A_42\r\n"));
      // What it runs is a program, as anywhere.
      type("head -n 1\n");
      ASSERT_TRUE(answers_within(IdleWrite::program));
      EXPECT_EQ(when_idle("echo RUN_B_$((6*7))\r"), IdleWrite::program);
      type("line\n");
      ASSERT_TRUE(answers_within(IdleWrite::typed));
      EXPECT_EQ(when_idle("echo RUN_C_$((6*7))\r"), IdleWrite::typed);
      EXPECT_TRUE(log.wait_for_output(id, "RUN_C_42\r\n"));
      EXPECT_EQ(output().find("RUN_B_"), std::string::npos);
      // The session's one shell is the replacing one: leaving it ends the session.
      type("exit\n");
      EXPECT_TRUE(log.wait_for_exit(id));
      end();
    }
  }
}

TEST_F(CommandLine, AShellTheSessionsShellReplacedItselfWithToRunAScriptIsNotAtAPrompt) {
  std::ofstream(folder.path + "/script.sh") << "echo READY; read line; echo \"SCRIPT GOT $line\"\n";
  const char* const cases[] = {"exec bash script.sh", "exec sh -c '. ./script.sh'"};
  for (const char* shell : kShells) {
    for (const char* how : cases) {
      SCOPED_TRACE(std::string(shell) + ", " + how);
      start(shell);
      ASSERT_TRUE(answers_within(IdleWrite::typed));
      type(std::string(how) + "\n");
      ASSERT_TRUE(log.wait_for_output(id, "READY\r\n"));
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(when_idle("echo RUN_A_$((6*7))\r"), IdleWrite::inner_shell);
        std::this_thread::sleep_for(20ms);
      }
      type("own answer\n");
      ASSERT_TRUE(log.wait_for_output(id, "SCRIPT GOT own answer"));
      EXPECT_EQ(output().find("RUN_A_"), std::string::npos);
      EXPECT_TRUE(log.wait_for_exit(id));
      end();
    }
  }
}

TEST_F(CommandLine, ALineLongerThanTheTerminalTakesIsNeverTyped) {
  // x='…'; echo LEN_<its length>: printed only when the whole line reached the shell.
  const std::string head = "x='";
  const std::string tail = "'; echo LEN_${#x}";
  const struct {
    std::size_t bytes;
    bool typed;
  } cases[] = {
      {kCommandLineLimit, true},
      {kCommandLineLimit + 1, false},
      {4668, false},
  };
  for (const char* shell : kShells) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shell) + ", " + std::to_string(c.bytes) + " bytes");
      start(shell);
      ASSERT_TRUE(answers_within(IdleWrite::typed));
      const std::size_t quoted = c.bytes - head.size() - tail.size();
      const std::string line = head + std::string(quoted, 'y') + tail;
      const std::string length = "LEN_" + std::to_string(quoted) + "\r\n";
      EXPECT_EQ(when_idle(line + "\r"), c.typed ? IdleWrite::typed : IdleWrite::too_long);
      if (c.typed) {
        EXPECT_TRUE(log.wait_for_output(id, length));
      }
      // The shell is at its prompt, not inside an open quote: the next line runs on its own.
      EXPECT_EQ(when_idle("echo AFTER_$((1+2))\r"), IdleWrite::typed);
      EXPECT_TRUE(log.wait_for_output(id, "AFTER_3\r\n"));
      if (!c.typed) {
        EXPECT_EQ(output().find("yyyy"), std::string::npos);
      }
      end();
    }
  }
}

}  // namespace
}  // namespace tavelorn::terminal
