#include "runner/process_runner.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support.hpp"

namespace tavelorn::runner {
namespace {

using namespace std::chrono_literals;
using namespace tavelorn::process;
using testing::run_sync;
using testing::ScratchFolder;

const std::string kReplacement = "\xEF\xBF\xBD";

ProcessOutput run_sh(const std::string& script, std::optional<std::string> input = std::nullopt,
                     Duration limit = 10s, ProcessOptions options = {}) {
  return run_sync(run_process(limit, "sh", {"-c", script}, "/", std::move(input), std::move(options)));
}

TEST(RunProcess, KeepsAtMostTheCapOfEachStreamAndMarksOnlyWhatWasCut) {
  struct Case {
    std::string script;
    std::string expected_stdout;
    std::string expected_stderr;
  };
  const std::string cap(kOutputCap, 'a');
  const Case cases[] = {
      {"head -c 262144 /dev/zero | tr '\\0' a", cap, ""},
      {"head -c 262145 /dev/zero | tr '\\0' a", cap + "\n[output truncated]", ""},
      {"head -c 3000000 /dev/zero | tr '\\0' a >&2", "", cap + "\n[output truncated]"},
      // A character cut at the cap becomes U+FFFD.
      {"head -c 262143 /dev/zero | tr '\\0' a; printf '\\303\\251'",
       std::string(kOutputCap - 1, 'a') + kReplacement + "\n[output truncated]", ""},
      {"printf 'a\\377b\\303'; printf 'x\\342\\202' >&2", "a" + kReplacement + "b" + kReplacement,
       "x" + kReplacement},
  };
  for (const Case& c : cases) {
    const ProcessOutput output = run_sh(c.script);
    EXPECT_EQ(output.stdout_text.size(), c.expected_stdout.size()) << c.script;
    EXPECT_TRUE(output.stdout_text == c.expected_stdout) << c.script;
    EXPECT_TRUE(output.stderr_text == c.expected_stderr) << c.script;
    EXPECT_EQ(output.exit_code, 0) << c.script;
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.start_error, std::nullopt);
  }
}

TEST(RunProcess, HandsTheInputOverAndClosesIt) {
  EXPECT_EQ(run_sh("cat", "line one\nline two, no newline").stdout_text, "line one\nline two, no newline");
  // No input and empty input both close the stream at once: a reader sees the end.
  EXPECT_EQ(run_sh("read line || echo end", std::nullopt, 5s).stdout_text, "end\n");
  EXPECT_EQ(run_sh("read line || echo end", "", 5s).stdout_text, "end\n");
  // Far more input than a pipe holds, never read: the program still ends normally.
  const auto started = Clock::now();
  const ProcessOutput unread = run_sh("echo done", std::string(8 << 20, 'x'), 10s);
  EXPECT_EQ(unread.stdout_text, "done\n");
  EXPECT_EQ(unread.exit_code, 0);
  EXPECT_LT(Clock::now() - started, 5s);
  // And a program that reads all of a large input gets every byte.
  EXPECT_EQ(run_sh("wc -c", std::string(3 << 20, 'y')).stdout_text, "3145728\n");
}

TEST(RunProcess, ReportsExitCodesSignalsAndStartFailures) {
  EXPECT_EQ(run_sh("exit 1").exit_code, 1);
  EXPECT_EQ(run_sh("kill -9 $$").exit_code, -9);

  const ProcessOutput missing =
      run_sync(run_process(1s, "tavelorn-no-such-program", {}, "/", std::string("input"), {}));
  EXPECT_EQ(missing.start_error, "No such file or directory (os error 2)");
  EXPECT_EQ(missing.stdout_text, "");
  EXPECT_EQ(missing.stderr_text, "");
  EXPECT_EQ(missing.exit_code, std::nullopt);
  EXPECT_FALSE(missing.timed_out);
}

TEST(RunProcess, StopsAProgramAtTheDeadlineWithItsWholeTreeAndKeepsWhatItPrinted) {
  ScratchFolder folder;
  const std::size_t descriptors = testing::open_descriptor_count();
  const auto started = Clock::now();
  // The deadline leaves a busy machine time to start the shell and print; the ending is what is timed.
  const ProcessOutput output = run_sh("sleep 30 & echo $!; echo oops >&2; sleep 30", "unread input", 1s);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.exit_code, std::nullopt);
  EXPECT_EQ(output.stderr_text, "oops\n");
  const pid_t grandchild = std::stoi(output.stdout_text);
  EXPECT_TRUE(testing::eventually_gone(grandchild));
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
}

TEST(RunProcess, EndsWhatTheProgramLeftRunningInItsGroup) {
  // The background sleep holds the output open; it goes when the program ends, and the output is kept.
  const auto started = Clock::now();
  const ProcessOutput output = run_sh("sleep 30 & echo $!");
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_TRUE(testing::eventually_gone(std::stoi(output.stdout_text)));
}

TEST(RunProcess, GivesUpOnAStreamHeldOpenByAProcessThatLeftTheGroup) {
  ScratchFolder folder;
  const std::string pid_file = folder.str() + "/pid";
  ProcessOptions options;
  options.timings.reader_join = 200ms;
  const std::size_t descriptors = testing::open_descriptor_count();
  // The escaped process writes its pid once it has left; the program waits for that, then ends.
  const ProcessOutput output =
      run_sh("setsid sh -c 'echo $$ > " + pid_file + ".new; mv " + pid_file + ".new " + pid_file +
                 "; exec sleep 30' &\n"
                 "while [ ! -e " +
                 pid_file + " ]; do sleep 0.01; done; echo lost",
             std::nullopt, 10s, options);
  pid_t escaped = 0;
  std::ifstream(pid_file) >> escaped;
  ASSERT_GT(escaped, 0);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "");
  // Once the output was given up on, the escaped process went with the rest of the run.
  EXPECT_TRUE(testing::eventually_gone(escaped));
  // The abandoned readers closed their pipes.
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
}

// A Python program whose descendant leaves the program's group or session, writes its pid to
// "<marker>.pid" and appends to a marker file every 100 ms; the program waits until the marker
// exists, then sleeps or ends.
std::string leaving_descendant(const std::string& how_it_leaves, const std::string& then) {
  return "import os, sys, time\n"
         "marker = sys.argv[1]\n"
         "def mark_forever():\n"
         "    with open(marker + '.new', 'w') as f: f.write(str(os.getpid()))\n"
         "    os.rename(marker + '.new', marker + '.pid')\n"
         "    devnull = os.open(os.devnull, os.O_RDWR)\n"
         "    for stream in (0, 1, 2): os.dup2(devnull, stream)\n"
         "    while True:\n"
         "        with open(marker, 'a') as f: f.write('x')\n"
         "        time.sleep(0.1)\n"
         "if os.fork() == 0:\n" +
         how_it_leaves + "while not os.path.exists(marker): time.sleep(0.01)\n" + then;
}

TEST(RunProcess, EndsEveryDescendantWhateverSessionOrGroupItMade) {
  const std::string own_session = "    os.setsid()\n    mark_forever()\n";
  const std::string own_group = "    os.setpgid(0, 0)\n    mark_forever()\n";
  // The middle process ends at once, so the marker's writer has no parent left in the run.
  const std::string orphaned = "    os.setsid()\n    if os.fork() == 0: mark_forever()\n    os._exit(0)\n";
  const std::string sleep_on = "time.sleep(60)\n";
  const std::string end_now = "sys.exit(3)\n";
  const struct {
    const char* name;
    std::string program;
    bool timed_out;
  } cases[] = {
      {"own session, at the deadline", leaving_descendant(own_session, sleep_on), true},
      {"own group, at the deadline", leaving_descendant(own_group, sleep_on), true},
      {"orphaned, at the deadline", leaving_descendant(orphaned, sleep_on), true},
      {"own session, at the end", leaving_descendant(own_session, end_now), false},
      {"orphaned, at the end", leaving_descendant(orphaned, end_now), false},
  };
  // The system's interpreter itself: a version manager's wrapper on PATH can take longer to start
  // than the deadline.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string marker = folder.str() + "/marker";
    const ProcessOutput output = run_sync(run_process(
        c.timed_out ? 1500ms : 10s, python, {"-c", c.program, marker}, folder.str(), std::nullopt, {}));
    EXPECT_EQ(output.timed_out, c.timed_out) << output.stderr_text;
    EXPECT_EQ(output.exit_code, c.timed_out ? std::nullopt : std::optional<std::int32_t>(3));
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the descendant never ran: " << output.stderr_text;
    pid_t writer = 0;
    std::ifstream(marker + ".pid") >> writer;
    ASSERT_GT(writer, 0);
    EXPECT_TRUE(testing::eventually_gone(writer)) << "the descendant is still running";
  }
}

TEST(RunProcess, LeavesAndReapsOrphansThatAreNotOfTheRun) {
  // Processes that came back to us from something other than a run (a terminal's shell that
  // ended): one still running is left alone, one that ended is reaped at the next run's end.
  become_child_subreaper();
  ScratchFolder folder;
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", "sleep 30 & echo $! > " + folder.str() + "/running; sleep 0.2 & echo $! > " +
                            folder.str() + "/ending"};
  auto started = spawn(options);
  ASSERT_TRUE(started.spawned);
  ASSERT_TRUE(started.spawned->child->wait());
  pid_t running = 0;
  pid_t ending = 0;
  std::ifstream(folder.str() + "/running") >> running;
  std::ifstream(folder.str() + "/ending") >> ending;
  ASSERT_GT(running, 0);
  ASSERT_GT(ending, 0);
  // The short one ends and stays a zombie of ours.
  ASSERT_TRUE(testing::eventually([&] { return testing::process_gone(ending); }, 3s));

  EXPECT_EQ(run_sh("exit 0").exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(ending)));
  EXPECT_FALSE(testing::process_gone(running));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST(RunEnvironment, SetsTheEncodingsOverTheBase) {
  process::Environment base;
  base.set("PYTHONUTF8", "0");
  base.set("KEEP", "x=y");
  const process::Environment run = run_environment(base);
  EXPECT_EQ(run.get("PYTHONUTF8"), "1");
  EXPECT_EQ(run.get("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(run.get("JAVA_TOOL_OPTIONS"),
            "-Dfile.encoding=UTF-8 -Dstdout.encoding=UTF-8 -Dstderr.encoding=UTF-8");
  EXPECT_EQ(run.get("KEEP"), "x=y");
}

TEST(ProcessText, CleanErrorOutputDropsToolNoticesAndLeadingSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"Picked up JAVA_TOOL_OPTIONS: -Dfile.encoding=UTF-8\nMain.java:3: error: ';' expected\n",
       "Main.java:3: error: ';' expected"},
      {"Picked up JAVA_TOOL_OPTIONS: a\r\nPicked up JAVA_TOOL_OPTIONS: b\n", ""},
      {"\n \t first\r\nlast  \n\n", "first\nlast  \n"},
      {"a\r\nb\r", "a\nb\r"},
      {"picked up JAVA_TOOL_OPTIONS: kept\n", "picked up JAVA_TOOL_OPTIONS: kept"},
      {" Picked up JAVA_TOOL_OPTIONS: not at the start", "Picked up JAVA_TOOL_OPTIONS: not at the start"},
      {"\xC2\xA0\xE3\x80\x80Traceback", "Traceback"},
      {"", ""},
  };
  for (const auto& [text, cleaned] : cases) EXPECT_EQ(clean_error_output(text), cleaned) << text;
}

TEST(ProcessText, FirstLine) {
  const std::pair<std::string, std::string> lines[] = {
      {"a\r\nb", "a"}, {"a\r\r\nb", "a\r"}, {"no line feed\r", "no line feed\r"}, {"", ""}, {"\nsecond", ""}};
  for (const auto& [text, line] : lines) EXPECT_EQ(first_line(text), line) << text;
}

}  // namespace
}  // namespace tavelorn::runner
