// The shell terminal as the page uses it: terminal_spawn, typing, resizing and ending it.

#include "terminal/shell_terminal.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness_support.hpp"

namespace tavelorn::terminal {
namespace {

using namespace std::chrono_literals;
using testing::Json;

// The shell these tests talk to, whatever the machine's user has: set before any thread starts.
const bool kShellChosen = [] { return ::setenv("SHELL", "/bin/sh", 1) == 0; }();

TEST(UserShell, ShellVariableThenPasswdEntryThenBinSh) {
  const struct {
    std::optional<std::string> variable, passwd;
    std::string want;
  } cases[] = {
      {"/bin/zsh", "/bin/bash", "/bin/zsh"},
      {"", "/bin/bash", "/bin/bash"},
      {std::nullopt, "/usr/bin/fish", "/usr/bin/fish"},
      {std::nullopt, "", "/bin/sh"},
      {std::nullopt, std::nullopt, "/bin/sh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_shell(c.variable, c.passwd), c.want) << c.variable.value_or("<unset>");
  }
  process::Environment environment;
  environment.set("SHELL", "/bin/dash");
  EXPECT_EQ(user_shell(environment), "/bin/dash");
}

class ShellTerminalTest : public testing::HarnessTest {
 protected:
  void SetUp() override { ASSERT_TRUE(kShellChosen); }

  // Starts a shell in the test's folder; `extra` adds cols and rows.
  void spawn(const std::string& id, Json extra = Json::object()) {
    Json args = {{"sessionId", id}, {"root", folder.path}};
    args.update(extra);
    const auto answer = harness.call("terminal_spawn", args);
    ASSERT_EQ(answer.error, std::nullopt);
    ASSERT_EQ(answer.value, Json(nullptr));
  }

  void type(const std::string& id, const std::string& text) {
    const auto answer = testing::type_into(harness, id, text);
    ASSERT_EQ(answer.error, std::nullopt) << text;
  }

  testing::ScratchDir folder;
};

TEST_F(ShellTerminalTest, TheTerminalHasTheSizeAskedForAsSttySeesIt) {
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "24 100"},
      {Json{{"cols", nullptr}, {"rows", nullptr}}, "24 100"},
      {Json{{"cols", 0}, {"rows", 0}}, "1 1"},
      {Json{{"cols", 132}, {"rows", 50}}, "50 132"},
  };
  int n = 0;
  for (const auto& [size, want] : cases) {
    const std::string id = "size" + std::to_string(n++);
    spawn(id, size);
    type(id, "stty size\n");
    EXPECT_TRUE(testing::wait_for_output(harness, id, want + "\r\n")) << size.dump();
  }

  // Resizing, with 0 raised to 1 as well.
  const std::pair<std::pair<int, int>, std::string> resizes[] = {{{120, 40}, "40 120"}, {{0, 0}, "1 1"}};
  for (const auto& [size, want] : resizes) {
    const auto answer = harness.call(
        "terminal_resize", Json{{"sessionId", "size0"}, {"cols", size.first}, {"rows", size.second}});
    EXPECT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
    type("size0", "stty size\n");
    EXPECT_TRUE(testing::wait_for_output(harness, "size0", want + "\r\n")) << want;
  }
}

TEST_F(ShellTerminalTest, CtrlCInterruptsTheForegroundProgram) {
  spawn("ctrl-c");
  type("ctrl-c", "echo started-$((1+1)); sleep 30\n");
  ASSERT_TRUE(testing::wait_for_output(harness, "ctrl-c", "started-2"));
  // The interrupt is meant for `sleep`, which the shell starts just after the echo with nothing to
  // show for it. One that comes before (a busy machine) reaches the shell and is lost, and one that
  // comes while a typed line waits throws the line away: the interrupt and the line after it are sent
  // again until the line runs, well before `sleep 30` would have ended by itself.
  bool interrupted = false;
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    std::this_thread::sleep_for(100ms);
    const auto answer = harness.call("terminal_write", Json{{"sessionId", "ctrl-c"}, {"data", {3}}});
    EXPECT_EQ(answer.value, Json(nullptr));
    type("ctrl-c", "echo after-$((2+3))\n");
    interrupted = testing::wait_for_output(harness, "ctrl-c", "after-5", 3s);
  }
  EXPECT_TRUE(interrupted);
}

TEST_F(ShellTerminalTest, ALineTypedWhenIdleReachesOnlyTheShellNeverAProgramItStarted) {
  spawn("idle");
  const auto when_idle = [&](const std::string& text) {
    return harness.call("terminal_write",
                        Json{{"sessionId", "idle"}, {"data", testing::bytes_json(text)}, {"whenIdle", true}});
  };
  // Typing nothing asks only who has the terminal.
  const auto shell_has_terminal_within = [&](bool want) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (when_idle("").value == Json(want)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };

  const auto first = when_idle("echo first-$((1+1))\n");
  EXPECT_EQ(first.value, Json(true)) << first.error.value_or("");
  EXPECT_TRUE(testing::wait_for_output(harness, "idle", "first-2"));

  // A program waiting for its line has the terminal: the shell's line is not typed into it, and the
  // program still reads the line typed for it.
  type("idle", "head -n 1\n");
  ASSERT_TRUE(shell_has_terminal_within(false));
  EXPECT_EQ(when_idle("refused-$((3+4))\n").value, Json(false));
  type("idle", "own-answer\n");
  EXPECT_TRUE(testing::wait_for_output(harness, "idle", "own-answer\r\nown-answer\r\n"));

  // Once it has ended the shell has the terminal back and the line runs.
  ASSERT_TRUE(shell_has_terminal_within(true));
  EXPECT_EQ(when_idle("echo back-$((2+3))\n").value, Json(true));
  EXPECT_TRUE(testing::wait_for_output(harness, "idle", "back-5"));
  EXPECT_EQ(testing::output_of(harness.events_emitted(), "idle").find("refused-"), std::string::npos);

  // Without the flag, or with it false, the bytes are typed whoever has the terminal, as before.
  for (const Json& flag : {Json(nullptr), Json(false)}) {
    const auto plain = harness.call("terminal_write",
                                    Json{{"sessionId", "idle"}, {"data", Json::array()}, {"whenIdle", flag}});
    EXPECT_EQ(plain.value, Json(nullptr)) << flag.dump();
  }
}

TEST_F(ShellTerminalTest, TheShellStartsInTheCanonicalFolderWithTheTerminalEnvironment) {
  const std::string link = folder.path + "/link";
  std::filesystem::create_directory(folder.path + "/real");
  std::filesystem::create_directory_symlink(folder.path + "/real", link);
  const auto answer = harness.call("terminal_spawn", Json{{"sessionId", "env"}, {"root", link}});
  ASSERT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  type("env", "echo \"at=$(pwd) term=$TERM utf=$PYTHONUTF8\"\n");
  const std::string real = std::filesystem::canonical(folder.path + "/real").string();
  EXPECT_TRUE(testing::wait_for_output(harness, "env", "at=" + real + " term=xterm-256color utf=1\r\n"));

  type("env", "exit 7\n");
  const auto exit = testing::wait_for_exit(harness, "env");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 7);
}

TEST_F(ShellTerminalTest, TheFolderIsCheckedBeforeTheSessionId) {
  const std::string file = folder.path + "/file.txt";
  std::ofstream(file) << "x";
  const std::string not_found = "workspace folder not found: No such file or directory (os error 2)";
  const struct {
    std::string id, root, error;
  } cases[] = {
      {"a", "", not_found},
      {"a", folder.path + "/missing", not_found},
      {"a", file, "workspace path is not a folder"},
      {"  ", folder.path + "/missing", not_found},
      {"  ", folder.path, "terminal session id is empty"},
      {"", folder.path, "terminal session id is empty"},
  };
  for (const auto& c : cases) {
    const auto answer = harness.call("terminal_spawn", Json{{"sessionId", c.id}, {"root", c.root}});
    EXPECT_EQ(answer.error, c.error) << c.root;
  }
  EXPECT_FALSE(harness.state().terminals->has_session("a"));
}

}  // namespace
}  // namespace tavelorn::terminal
