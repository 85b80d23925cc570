// The terminal commands' arguments as the dispatcher reads them, the command thread's freedom from
// programs that do not read, and the window-close hook.

#include <gtest/gtest.h>

#include "harness_support.hpp"
#include "shell/close_hook.hpp"

namespace tavelorn::terminal {
namespace {

using namespace std::chrono_literals;
using testing::Json;

using TerminalCommands = testing::HarnessTest;
using CloseHook = testing::HarnessTest;

// No session is started here, so `a` is as unknown as `nobody`. The cases with `a` still fail on
// an argument, which shows that arguments are read before the session is looked up; the cases with
// `nobody` have arguments that read well and get as far as the lookup. The empty object lacks
// `data` too, yet the error names only `sessionId`, the first one read.
TEST_F(TerminalCommands, ArgumentsAreReadInOrderAndRefusedWithTheReadersReason) {
  const struct {
    std::string command;
    Json args;
    // Compared as a whole, so a change in the wording or in the order of reading fails the case.
    std::string error;
  } cases[] = {
      {"terminal_write", Json::object(),
       "invalid args `sessionId` for command `terminal_write`: command terminal_write missing required key "
       "sessionId"},
      {"terminal_write", Json{{"sessionId", "a"}, {"data", "hi"}},
       "invalid args `data` for command `terminal_write`: invalid type: string \"hi\", expected a sequence"},
      {"terminal_write", Json{{"sessionId", "a"}, {"data", {104, 256}}},
       "invalid args `data` for command `terminal_write`: invalid value: integer `256`, expected u8"},
      {"terminal_resize", Json{{"sessionId", "a"}, {"rows", 24}},
       "invalid args `cols` for command `terminal_resize`: command terminal_resize missing required key "
       "cols"},
      {"terminal_resize", Json{{"sessionId", "a"}, {"cols", 70000}, {"rows", 24}},
       "invalid args `cols` for command `terminal_resize`: invalid value: integer `70000`, expected u16"},
      {"terminal_resize", Json{{"sessionId", "a"}, {"cols", -1}, {"rows", 24}},
       "invalid args `cols` for command `terminal_resize`: invalid value: integer `-1`, expected u16"},
      {"terminal_resize", Json{{"sessionId", "a"}, {"cols", 80.5}, {"rows", 24}},
       "invalid args `cols` for command `terminal_resize`: invalid type: floating point `80.5`, expected "
       "u16"},
      {"terminal_spawn", Json{{"sessionId", "a"}, {"root", "/"}, {"cols", "wide"}},
       "invalid args `cols` for command `terminal_spawn`: invalid type: string \"wide\", expected u16"},
      {"terminal_spawn", Json{{"root", "/"}},
       "invalid args `sessionId` for command `terminal_spawn`: command terminal_spawn missing required key "
       "sessionId"},
      {"terminal_kill", Json{{"sessionId", 5}},
       "invalid args `sessionId` for command `terminal_kill`: invalid type: integer `5`, expected a string"},
      {"terminal_kill", Json{{"sessionId", "nobody"}}, "terminal session is not running"},
      {"terminal_resize", Json{{"sessionId", "nobody"}, {"cols", 1}, {"rows", 1}},
       "terminal session is not running"},
      {"terminal_write", Json{{"sessionId", "nobody"}, {"data", Json::array()}},
       "terminal session is not running"},
      {"terminal_write", Json{{"sessionId", "nobody"}, {"data", Json::array()}, {"whenIdle", true}},
       "terminal session is not running"},
      {"terminal_write", Json{{"sessionId", "a"}, {"data", Json::array()}, {"whenIdle", "yes"}},
       "invalid args `whenIdle` for command `terminal_write`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    const auto answer = harness.call(c.command, c.args);
    EXPECT_EQ(answer.error, c.error) << c.command << " " << c.args.dump();
    // A refusal has no value at all, unlike a command that succeeds with nothing to say, which
    // answers null.
    EXPECT_FALSE(answer.value);
  }
  // A bytes payload has no keys to look in, so the first argument is the one refused.
  EXPECT_EQ(harness.call("terminal_write", host::Bytes{1, 2}).error,
            "invalid args `sessionId` for command `terminal_write`: command terminal_write expected a value "
            "for key "
            "sessionId but the IPC call used a bytes payload");
}

TEST_F(TerminalCommands, AProgramThatNeverReadsDoesNotHoldUpOtherCommands) {
  const testing::ScratchDir folder;
  // Starting a program gets a full minute, unlike the commands timed further down.
  const auto run = [&](const std::string& id, const std::string& source) {
    return harness.call(
        "run_interactive",
        Json{{"sessionId", id},
             {"request", {{"language", "python"}, {"entryFileName", "main.py"}, {"source", source}}}},
        "main", 60s);
  };
  // The terminal is made raw before the print, so seeing `asleep` proves that the line editor is
  // already out of the way.
  ASSERT_EQ(run("deaf", "import time, tty\ntty.setraw(0)\nprint('asleep')\ntime.sleep(60)\n").value,
            Json(nullptr));
  ASSERT_EQ(run("echo", "while True:\n    print('echo', input())\n").value, Json(nullptr));
  ASSERT_TRUE(testing::wait_for_output(harness, "deaf", "asleep"));

  // One megabyte typed into a program that does not read (its terminal raw, so the line editor
  // takes nothing either), then other commands: each answers.
  const auto answer = testing::type_into(harness, "deaf", std::string(1'000'000, 'a'));
  EXPECT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  // Far below the 60 seconds the program sleeps: a command that waited for it to read or to end
  // would run out of time here instead of passing late.
  const std::chrono::milliseconds quick = 5s;
  // One more byte for the same program, sent while the megabyte before it is still unread.
  EXPECT_EQ(harness.call("terminal_write", Json{{"sessionId", "deaf"}, {"data", {98}}}, "main", quick).value,
            Json(nullptr));
  EXPECT_EQ(
      harness.call("terminal_resize", Json{{"sessionId", "deaf"}, {"cols", 80}, {"rows", 20}}, "main", quick)
          .value,
      Json(nullptr));
  // This terminal is still in line mode, where the carriage return becomes the line feed that
  // `input()` waits for. The typed text shows up as `hi` alone, so `echo hi` can only come from
  // the program.
  EXPECT_EQ(harness
                .call("terminal_write", Json{{"sessionId", "echo"}, {"data", testing::bytes_json("hi\r")}},
                      "main", quick)
                .value,
            Json(nullptr));
  EXPECT_TRUE(testing::wait_for_output(harness, "echo", "echo hi"));
  EXPECT_EQ(harness.call("terminal_kill", Json{{"sessionId", "deaf"}}, "main", quick).value, Json(nullptr));
  EXPECT_TRUE(testing::wait_for_exit(harness, "deaf"));
}

TEST_F(CloseHook, ClosingTheWindowEndsEverySession) {
  const testing::ScratchDir folder;
  for (const std::string id : {"shell-1", "shell-2"}) {
    ASSERT_EQ(harness.call("terminal_spawn", Json{{"sessionId", id}, {"root", folder.path}}).value,
              Json(nullptr));
    // The terminal shows the typed line as well, with `pid=$$` in it, before the shell prints the
    // number.
    ASSERT_EQ(testing::type_into(harness, id, "echo \"pid=$$\"\n").value, Json(nullptr));
  }
  ASSERT_EQ(
      harness
          .call("run_interactive",
                Json{{"sessionId", "run"},
                     {"request",
                      {{"language", "python"},
                       {"entryFileName", "main.py"},
                       {"source", "import os, time\nprint('pid=%d' % os.getpid())\ntime.sleep(60)\n"}}}},
                "main", 60s)
          .value,
      Json(nullptr));
  // Collected while the programs still run, since afterwards there is nobody left to ask.
  std::vector<pid_t> pids;
  for (const std::string id : {"shell-1", "shell-2", "run"}) {
    // Looks at the last `pid=`: while that is the typed line, a `$` follows and the wait goes on;
    // with `pid=4242` and its line feed a digit follows and the number is complete. The line feed
    // is checked first, which also guarantees that there is a character at `at + 4`.
    ASSERT_TRUE(testing::wait_for_events(harness, [&](const testing::Events& e) {
      const std::string out = testing::output_of(e, id);
      const auto at = out.rfind("pid=");
      return at != std::string::npos && out.find('\n', at) != std::string::npos && out[at + 4] != '$';
    })) << id;
    const std::string out = testing::output_of(harness.events_emitted(), id);
    // `number_after` stops at the first marker, which in a shell's output may be the typed
    // `pid=$$` and give no number, so the text is cut at the last one.
    const auto pid = testing::number_after(out.substr(out.rfind("pid=")), "pid=");
    ASSERT_TRUE(pid) << out;
    pids.push_back(static_cast<pid_t>(*pid));
  }

  shell::on_close_requested(*harness.state().terminals, *harness.state().completions);

  for (const std::string id : {"shell-1", "shell-2", "run"}) {
    // Asked without waiting: the sessions must be gone from the manager by the time the hook
    // returns, while their exit events may still be on the way.
    EXPECT_FALSE(harness.state().terminals->has_session(id));
    const auto exit = testing::wait_for_exit(harness, id);
    ASSERT_TRUE(exit) << id;
    // 1 marks a session ended by the app; a program killed by a signal from elsewhere would report
    // 128 plus the signal, such as 137 for SIGKILL.
    EXPECT_EQ((*exit)["exitCode"], 1);
  }
  // The exit event alone does not prove that the processes are gone, so each pid is polled.
  for (const pid_t pid : pids)
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); })) << pid;
}

}  // namespace
}  // namespace tavelorn::terminal
