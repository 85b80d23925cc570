#include "runner/process_runner.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace tavelorn::runner {
namespace {

using namespace std::chrono_literals;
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
  const ProcessOutput output = run_sh("sleep 30 & echo $!; echo oops >&2; sleep 30", "unread input", 300ms);
  EXPECT_LT(Clock::now() - started, 3s);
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
  ::kill(escaped, SIGKILL);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(output.stderr_text, "");
  // The abandoned readers closed their pipes.
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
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

TEST(ProcessText, FirstLineAndUnicodeTrim) {
  const std::pair<std::string, std::string> lines[] = {
      {"a\r\nb", "a"}, {"a\r\r\nb", "a\r"}, {"no line feed\r", "no line feed\r"}, {"", ""}, {"\nsecond", ""}};
  for (const auto& [text, line] : lines) EXPECT_EQ(first_line(text), line) << text;

  const std::pair<std::string, std::string> trims[] = {
      {"\xC2\xA0Python 3.12.1\xE2\x80\xA8", "Python 3.12.1"},
      {" \t\v\f\r\n\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE3\x80\x80", ""},
      {"x\xFF ", "x\xFF"},  // a byte that is no character is not white space
      {"\xE2\x80\x8B"
       "zero width\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "zero width\xE2\x80\x8B"},  // not White_Space
  };
  for (const auto& [text, trimmed] : trims) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

}  // namespace
}  // namespace tavelorn::runner
