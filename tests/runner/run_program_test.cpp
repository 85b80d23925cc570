/*
 * Runs whole programs through run_program and checks the result a user would see: the kind, exit
 * code, output and message. Most tests build a RunRequest with the small helpers and pass it
 * through the fixture, whose temporary base must be empty again after each test. Where the order
 * of detecting, compiling and running matters, or the number of compiles, shell scripts named
 * javac and java stand in front of the real tools on PATH and leave files that the test reads
 * afterwards. The remaining tests need a real Python and JDK.
 */
#include "runner/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support.hpp"

namespace tavelorn::runner {
namespace {

using namespace std::chrono_literals;
using namespace tavelorn::process;
using testing::run_sync;
using testing::ScratchFolder;

// The limits are generous so that a busy computer does not turn an ordinary case into a timeout.
// Java gets 60 s by default through its own helper, since it also has to compile.
RunRequest request(std::string language, std::string entry, std::string source, std::string input = "",
                   std::uint64_t timeout_ms = 20000) {
  return RunRequest{std::move(language), std::move(entry), std::move(source), std::move(input), timeout_ms};
}
RunRequest python(std::string source, std::string input = "", std::uint64_t timeout_ms = 20000) {
  return request("python", "main.py", std::move(source), std::move(input), timeout_ms);
}
RunRequest java(std::string source, std::string input = "", std::uint64_t timeout_ms = 60000) {
  return request("java", "Main.java", std::move(source), std::move(input), timeout_ms);
}

// Every run makes its folder in a base of the test's own, which must be empty again afterwards.
class RunProgram : public ::testing::Test {
 protected:
  // Waits for the run on the calling thread. Tests that change the options start from options()
  // themselves, so their run folders are still counted in TearDown.
  RunResult run(RunRequest run_request) { return run_sync(run_program(std::move(run_request), options())); }
  RunOptions options() const {
    RunOptions options;
    options.temp_base = base_.str();
    return options;
  }
  void TearDown() override {
    // The base is a member and outlives this call, so it still exists when its contents are
    // counted.
    EXPECT_EQ(testing::left_by_runs(base_.path()), 0u) << "a run folder was left behind";
  }

  ScratchFolder base_;
};

struct Expected {
  std::string name;
  RunRequest request;
  std::string kind;
  std::optional<std::int32_t> exit_code;
  std::string stdout_text;
  std::string stderr_part;  // found in the cleaned error output ("" when it must be empty)
};

void expect_result(const RunResult& result, const Expected& c) {
  EXPECT_EQ(result.kind, c.kind) << c.name << "\n" << result.stderr_text;
  EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
  EXPECT_EQ(result.stdout_text, c.stdout_text) << c.name;
  // An empty expectation means that nothing at all may be on stderr, not that anything will do.
  // This way unexpected warnings are caught as well.
  if (c.stderr_part.empty()) {
    EXPECT_EQ(result.stderr_text, "") << c.name;
  } else {
    EXPECT_NE(result.stderr_text.find(c.stderr_part), std::string::npos) << c.name << "\n"
                                                                         << result.stderr_text;
  }
  // A JVM announces the options it takes from JAVA_TOOL_OPTIONS on stderr with a line that starts
  // with these words. The run sets that variable, so the line has to be removed before the user
  // sees it.
  EXPECT_EQ(result.stderr_text.find("Picked up"), std::string::npos) << c.name;
  // A program that ran to its own end, well or badly, has no message. Messages belong to timeouts
  // and to runs that could not take place.
  EXPECT_EQ(result.message, std::nullopt) << c.name;
}

TEST_F(RunProgram, PythonOutcomes) {
  // An exit code other than 0 is a runtime_error, unless stderr names one of Python's syntax
  // errors, which makes it a compile_error. That choice rests on the text alone, so a RuntimeError
  // that mentions TabError is classed as a compile error too. A file named -c.py must reach Python
  // as a file and not as its -c option.
  const Expected cases[] = {
      {"greets from input", python("name = input()\nprint(f'Hello, {name}!')", "Ada\n"), "completed", 0,
       "Hello, Ada!\n", ""},
      {"utf-8 both ways", python("print(input()[::-1], '✓')", "ïnü"), "completed", 0, "ünï ✓\n", ""},
      {"error output with success", python("import sys\nsys.stderr.write('careful\\n')"), "completed", 0, "",
       "careful"},
      {"uncaught exception", python("print('before')\n1/0"), "runtime_error", 1, "before\n",
       "ZeroDivisionError"},
      {"exit code", python("import sys\nsys.exit(3)"), "runtime_error", 3, "", ""},
      {"killed by a signal", python("import os, signal\nos.kill(os.getpid(), signal.SIGKILL)"),
       "runtime_error", -9, "", ""},
      {"syntax error", python("print('unclosed'"), "compile_error", 1, "", "SyntaxError"},
      {"indentation error", python("if True:\nprint(1)"), "compile_error", 1, "", "IndentationError"},
      {"any failure naming TabError", python("raise RuntimeError('TabError')"), "compile_error", 1, "",
       "TabError"},
      {"name like an option", request("python", "-c.py", "print('ran the file')"), "completed", 0,
       "ran the file\n", ""},
  };
  for (const Expected& c : cases) expect_result(run(c.request), c);
}

TEST_F(RunProgram, JavaOutcomes) {
  const std::string hello =
      "import java.util.Scanner;\n"
      "public class Main {\n"
      "    public static void main(String[] args) {\n"
      "        String name = new Scanner(System.in).nextLine();\n"
      "        System.out.println(\"Hello, \" + name + \" ✓\");\n"
      "    }\n"
      "}\n";
  // The last two rows have odd entry names. "Main" goes to javac as it is, which takes it for a
  // class name. "@Main.java" would mean an argument file to javac, and the expected complaint
  // about the class name shows that it was compiled as a source instead.
  const Expected cases[] = {
      {"compiles and runs", java(hello, "Zoë\n"), "completed", 0, "Hello, Zoë ✓\n", ""},
      {"compile error", java("public class Main { void f() { int x = } }"), "compile_error", 1, "",
       "Main.java:1: error"},
      {"runtime exception",
       java("public class Main { public static void main(String[] a) { throw new "
            "IllegalStateException(\"no\"); } }"),
       "runtime_error", 1, "", "java.lang.IllegalStateException: no"},
      {"entry without .java reaches javac unchanged", request("java", "Main", hello), "compile_error", 1, "",
       "Class names, 'Main', are only accepted"},
      {"entry like an argument file", request("java", "@Main.java", hello), "compile_error", 1, "",
       "should be declared in a file named Main.java"},
  };
  for (const Expected& c : cases) expect_result(run(c.request), c);
}

TEST_F(RunProgram, StopsAtTheClampedLimit) {
  struct Case {
    RunRequest request;
    std::string message;
  };
  // A limit of 0 is raised to 1 ms, and the messages name the raised value. Java is stopped while
  // it compiles, so its text speaks of the compilation and not of the program.
  const Case cases[] = {
      {python("import time\ntime.sleep(30)", "", 0),
       "The program was still running after 1ms and was stopped."},
      {java("public class Main { public static void main(String[] a) {} }", "", 0),
       "Compilation exceeded 1ms."},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.request);
    EXPECT_EQ(result.kind, "timeout");
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.exit_code, std::nullopt);
  }
}

TEST_F(RunProgram, LongLimitsAreCappedAndTheWholeTreeIsStopped) {
  // 500,000 ms is cut to 120,000 ms; a millisecond lasts 50 microseconds here, so that is 6 s: time enough
  // for a busy computer to start Python and its child before the limit.
  RunOptions shortened = options();
  shortened.millisecond = 50us;
  const auto started = Clock::now();
  // The output is flushed because a killed Python loses what is still in its buffer. The printed
  // pid is how the test finds the grandchild later, and it also shows that output from before the
  // limit is kept.
  const RunResult result = run_sync(run_program(python("import subprocess, time\n"
                                                       "child = subprocess.Popen(['sleep', '60'])\n"
                                                       "print(child.pid, flush=True)\n"
                                                       "time.sleep(60)\n",
                                                       "", 500000),
                                                shortened));
  // Both sleeps last 60 s, so ending within 30 s means that the run was stopped and did not finish
  // by itself.
  EXPECT_LT(Clock::now() - started, 30s);
  EXPECT_EQ(result.kind, "timeout");
  // The text counts in the nominal milliseconds of the limit, while the duration below is real
  // time: 120000 times 50 microseconds is 6000 ms.
  EXPECT_EQ(result.message, "The program was still running after 120000ms and was stopped.");
  EXPECT_EQ(result.exit_code, std::nullopt);
  // Stops the test before stoi, which throws on an empty string.
  ASSERT_FALSE(result.stdout_text.empty());
  EXPECT_TRUE(testing::eventually_gone(std::stoi(result.stdout_text)));
  EXPECT_GE(result.duration_ms, 6000u);
}

TEST_F(RunProgram, OutputIsCappedPerStream) {
  const std::string cap(kOutputCap, 'a');
  // Exactly 262144 bytes pass unmarked and one more adds the note. In the last case é takes two
  // bytes, so 262143 + 2 goes over the cap by one and the cut falls inside the character. Its
  // first half becomes the replacement character of three bytes, which makes the text slightly
  // longer than the cap.
  const std::pair<std::string, std::string> cases[] = {
      {"import sys\nsys.stdout.write('a' * 262144)", cap},
      {"import sys\nsys.stdout.write('a' * 262145)", cap + "\n[output truncated]"},
      {"import sys\nsys.stdout.buffer.write(b'a' * 262143 + 'é'.encode())",
       std::string(kOutputCap - 1, 'a') + "\xEF\xBF\xBD\n[output truncated]"},
  };
  for (const auto& [source, expected] : cases) {
    const RunResult result = run(python(source));
    EXPECT_EQ(result.kind, "completed");
    EXPECT_EQ(result.stdout_text.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure prints the source and not a quarter of a
    // megabyte of text twice.
    EXPECT_TRUE(result.stdout_text == expected) << source;
  }
}

TEST_F(RunProgram, AProgramThatNeverReadsALargeInputStillCompletes) {
  // 16 MiB is far more than a pipe holds, so most of the input is still unwritten when the program
  // ends. The failed write must neither hang the run nor turn its result into an error.
  const RunResult result = run(python("print('ignored the input')", std::string(16 << 20, 'x')));
  EXPECT_EQ(result.kind, "completed");
  EXPECT_EQ(result.stdout_text, "ignored the input\n");
}

TEST_F(RunProgram, RefusesEntryNamesThatLeaveTheRunFolderWithoutWritingAnything) {
  ScratchFolder outside;
  const std::string absolute = outside.str() + "/absolute.py";
  // Covers steps upwards at the start and in the middle, a backslash, an absolute path and a zero
  // byte. The last name is built by adding the character, since a literal would end at the zero
  // and be just "..".
  const std::string names[] = {"../escaped.py",  "sub/../../escaped.py",
                               "..\\escaped.py", "..",
                               absolute,         std::string("..") + '\0' + "/escaped.py"};
  for (const std::string& name : names) {
    const RunResult result = run(request("python", name, "print(1)"));
    EXPECT_EQ(result.kind, "system_error") << name;
    EXPECT_EQ(result.message, "That file name cannot be used for a run.") << name;
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, "");
  }
  // The absolute name points into this folder, so an empty folder shows that the name was refused
  // before the source was written.
  EXPECT_EQ(outside.entry_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(base_.path().parent_path() / "escaped.py"));

  // A name inside a folder that does not exist fails with the system's text.
  const RunResult nested = run(request("python", "sub/main.py", "print(1)"));
  EXPECT_EQ(nested.kind, "system_error");
  EXPECT_EQ(nested.message, "No such file or directory (os error 2)");
}

TEST_F(RunProgram, APackageTooLongForAFolderIsSaidBriefly) {
  // The first name is longer than a whole path may be on Linux. The second has a single part of
  // 256 characters, one more than the 255 a file name may have. Both get the same short text,
  // which leaves the long name out and shows just the last part of the entry.
  const std::string too_long = "package " + std::string(12000, 'p') + ";\npublic class Main {}\n";
  const std::string too_deep = "package " + std::string(256, 'q') + ".x;\npublic class Main {}\n";
  for (const std::string& source : {too_long, too_deep}) {
    const RunResult result = run(request("java", "lab/Main.java", source));
    EXPECT_EQ(result.kind, "system_error");
    EXPECT_EQ(result.message,
              "Main.java declares a package whose name is too long for a folder. Shorten its package line.");
  }
}

TEST_F(RunProgram, RefusesUnknownLanguagesAndMissingTools) {
  ScratchFolder empty_path;
  ScratchFolder only_java;
  // Answers the version question like a real runtime, but no javac lies beside it. A runtime alone
  // is not enough, so the text is the same as with no Java at all.
  only_java.write("java", "#!/bin/sh\necho 'openjdk version \"17\"' >&2\n", true);
  struct Case {
    std::string language;
    std::string path;
    std::string message;
  };
  // Language names are matched with their case, so "Python" is unknown while "python" is looked
  // for. An empty path means that PATH stays as it is, which shows that the language was refused
  // whatever is installed.
  const Case cases[] = {
      {"Python", "", "That language cannot be run on this computer yet."},
      {"JAVA", "", "That language cannot be run on this computer yet."},
      {"ruby", "", "That language cannot be run on this computer yet."},
      {"python", empty_path.str(),
       "Python was not found on this computer. Install it, then reopen Tavelorn."},
      {"java", empty_path.str(),
       "A Java JDK was not found on this computer. Install one, then reopen Tavelorn."},
      {"java", only_java.str(),
       "A Java JDK was not found on this computer. Install one, then reopen Tavelorn."},
  };
  for (const Case& c : cases) {
    RunOptions run_options = options();
    if (!c.path.empty()) run_options.toolchain.environment.set("PATH", c.path);
    const RunResult result = run_sync(run_program(request(c.language, "Main.java", "x"), run_options));
    EXPECT_EQ(result.kind, "system_error") << c.language;
    EXPECT_EQ(result.message, c.message) << c.language;
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.stdout_text, "");
  }
}

// Fake Java tools in a folder of their own. The compiler's version probe answers only once a
// compile has started (within about three seconds), so a run whose compile waited for the
// detection finds no compiler. The runtime prints the class it was asked to run.
class FakeJdk {
 public:
  FakeJdk(bool runtime_answers, const std::string& compile_body) {
    // The version question waits for the file "compiling" for at most 300 rounds of 10 ms and then
    // fails. A compile writes its pid into that file first and then goes on with the body given by
    // the test.
    tools_.write("javac",
                 "#!/bin/sh\n"
                 "if [ \"$1\" = -version ]; then\n"
                 "  i=0\n"
                 "  while [ ! -e '" +
                     tools_.file("compiling") +
                     "' ]; do\n"
                     "    i=$((i + 1)); [ $i -gt 300 ] && exit 1; sleep 0.01\n"
                     "  done\n"
                     "  echo 'javac 17'; exit 0\n"
                     "fi\n"
                     "echo $$ > '" +
                     tools_.file("compiling") + "'\n" + compile_body,
                 true);
    // Prints its version on stderr, as the real java does. A runtime that does not work is played
    // by exit code 1.
    tools_.write("java",
                 "#!/bin/sh\n"
                 "if [ \"$1\" = -version ]; then echo 'openjdk 17' >&2; exit " +
                     std::string(runtime_answers ? "0" : "1") +
                     "; fi\n"
                     "echo \"ran $1\"\n",
                 true);
  }
  void use_in(RunOptions& options) const {
    // The fake folder comes first so that its tools win, and the system folders stay because the
    // scripts need sleep, cat, grep and head.
    options.toolchain.environment.set("PATH", tools_.str() + ":/usr/bin:/bin");
  }
  pid_t compiler_pid() const {
    // Stays 0 if no compile was started, because the file is then missing.
    pid_t pid = 0;
    std::ifstream(tools_.file("compiling")) >> pid;
    return pid;
  }

 private:
  ScratchFolder tools_;
};

TEST_F(RunProgram, AJavaRunCompilesWhileTheToolsAreDetected) {
  // The fake compile writes no class file. Its exit code 0 is enough for the run to go on to the
  // runtime.
  const FakeJdk jdk(true, "exit 0\n");
  RunOptions run_options = options();
  jdk.use_in(run_options);
  const RunResult result = run_sync(run_program(java("class Main {}"), run_options));
  EXPECT_EQ(result.kind, "completed") << result.message.value_or("");
  // The runtime prints its first argument, so this also shows that the class name is passed
  // without the .java ending.
  EXPECT_EQ(result.stdout_text, "ran Main\n");
}

TEST_F(RunProgram, ACompileStartedBeforeTheDetectionFoundNoRuntimeIsStopped) {
  // With exec the sleep takes over the shell's pid, so the number in the file is that of the
  // process that has to be stopped.
  const FakeJdk jdk(false, "exec sleep 60\n");
  RunOptions run_options = options();
  jdk.use_in(run_options);
  const auto started = Clock::now();
  const RunResult result = run_sync(run_program(java("class Main {}"), run_options));
  // Far below the 60 s of the sleep, so the run did not wait for the compile to end.
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_EQ(result.kind, "system_error");
  EXPECT_EQ(result.message, "A Java JDK was not found on this computer. Install one, then reopen Tavelorn.");
  EXPECT_EQ(result.stdout_text, "");
  // A pid other than 0 proves that the compile had really begun. Without it the next check would
  // have nothing to look for.
  ASSERT_NE(jdk.compiler_pid(), 0);
  EXPECT_TRUE(testing::eventually_gone(jdk.compiler_pid()));
}

// Fake Java tools that count the compiles. The compiler writes the class as the source's first line,
// refuses a source that says BROKEN and takes its time over one that says SLOW; the runtime prints the
// class it ran and its input.
class CountingJdk {
 public:
  CountingJdk() {
    // Each compile adds a line to "compiles" before anything else, so refused and stopped ones
    // count too. The empty loop leaves the last argument, the source, in `last`, and Main.java
    // becomes Main.class beside it.
    tools_.write("javac",
                 "#!/bin/sh\n"
                 "if [ \"$1\" = -version ]; then echo 'javac 17'; exit 0; fi\n"
                 "echo compiled >> '" +
                     tools_.file("compiles") +
                     "'\n"
                     "for last; do :; done\n"
                     "if grep -q SLOW \"$last\"; then exec sleep 30; fi\n"
                     "if grep -q BROKEN \"$last\"; then echo \"$last:1: error: broken\" >&2; exit 1; fi\n"
                     "head -n 1 \"$last\" > \"${last%.java}.class\"\n",
                 true);
    // Reads the class file from the working folder, so a run can print the right line only if its
    // classes were put there, whether just compiled or kept from before.
    tools_.write("java",
                 "#!/bin/sh\n"
                 "if [ \"$1\" = -version ]; then echo 'openjdk version \"17\"' >&2; exit 0; fi\n"
                 "printf 'class %s; input %s\\n' \"$(cat \"$1.class\")\" \"$(cat)\"\n",
                 true);
  }
  void use_in(RunOptions& options) const {
    options.toolchain.environment.set("PATH", tools_.str() + ":/usr/bin:/bin");
  }
  int compiles() const {
    // Without a compile the file does not exist, no line is read and the count is 0.
    std::ifstream in(tools_.file("compiles"));
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  ScratchFolder tools_;
};

TEST_F(RunProgram, AJavaSourceIsCompiledOnceForEveryRunOfTheSameSourceWithTheSameCompiler) {
  const CountingJdk jdk;
  RunOptions run_options = options();
  jdk.use_in(run_options);
  // The steps build on each other, because `compiles` counts from the first one. The fourth
  // returns to "// one" after "// two" and adds nothing, so more than the latest source is kept.
  // The two SLOW steps have 300 ms for a compile that takes 30 s.
  const struct Step {
    std::string source;
    std::string input;
    std::uint64_t timeout_ms;
    std::string kind;
    std::string stdout_text;
    std::string stderr_text;
    int compiles;  // so far
  } steps[] = {
      {"// one", "a", 20000, "completed", "class // one; input a\n", "", 1},
      {"// one", "b", 20000, "completed", "class // one; input b\n", "", 1},
      {"// two", "c", 20000, "completed", "class // two; input c\n", "", 2},
      {"// one", "d", 20000, "completed", "class // one; input d\n", "", 2},
      // A refusal is kept like classes: every run of the source answers with it.
      {"// BROKEN", "e", 20000, "compile_error", "", "Main.java:1: error: broken", 3},
      {"// BROKEN", "f", 20000, "compile_error", "", "Main.java:1: error: broken", 3},
      // A compile that ran out of time is not kept: the next run tries again.
      {"// SLOW", "g", 300, "timeout", "", "", 4},
      {"// SLOW", "h", 300, "timeout", "", "", 5},
  };
  for (const Step& step : steps) {
    const RunResult result =
        run_sync(run_program(java(step.source, step.input, step.timeout_ms), run_options));
    EXPECT_EQ(result.kind, step.kind) << step.source << " " << step.input;
    EXPECT_EQ(result.stdout_text, step.stdout_text) << step.source << " " << step.input;
    EXPECT_EQ(result.stderr_text, step.stderr_text) << step.source << " " << step.input;
    // A compile error carries the compiler's own code 1, also when it is answered from what was
    // kept. A timeout has no exit code.
    EXPECT_EQ(result.exit_code, step.kind == "completed"       ? std::optional<std::int32_t>(0)
                                : step.kind == "compile_error" ? std::optional<std::int32_t>(1)
                                                               : std::nullopt);
    EXPECT_EQ(result.message, step.kind == "timeout"
                                  ? std::optional<std::string>("Compilation exceeded 300ms.")
                                  : std::nullopt);
    EXPECT_EQ(jdk.compiles(), step.compiles) << step.source << " " << step.input;
  }

  // Another compiler compiles the same source again.
  const CountingJdk other;
  other.use_in(run_options);
  EXPECT_EQ(run_sync(run_program(java("// one", "i"), run_options)).stdout_text, "class // one; input i\n");
  EXPECT_EQ(other.compiles(), 1);
}

TEST_F(RunProgram, RunsOfOneSourceAtTheSameTimeEachGetItsClassesAndTheirOwnInput) {
  const CountingJdk jdk;
  RunOptions run_options = options();
  jdk.use_in(run_options);
  constexpr int kRuns = 6;
  // Sized before the threads start, so each one writes to an element of its own and the vector
  // never moves. No lock is needed.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    // The index is captured by value because the loop goes on changing it. The other variables are
    // captured by reference and outlive the threads, which are joined below.
    runs.emplace_back(
        [&, i] { results[i] = run_sync(run_program(java("// same", std::to_string(i)), run_options)); });
  }
  for (std::thread& run : runs) run.join();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].kind, "completed") << i << " " << results[i].message.value_or("");
    // The input differs for each run while the source is the same, so a result that had been
    // shared along with the classes would show the wrong number.
    EXPECT_EQ(results[i].stdout_text, "class // same; input " + std::to_string(i) + "\n");
  }
  // Each compiled at most once, and what one kept serves the next run.
  const int compiled = jdk.compiles();
  // The count depends on how the runs overlap: 1 if the first finishes before the others look, up
  // to 6 if all of them start compiling.
  EXPECT_GE(compiled, 1);
  EXPECT_LE(compiled, kRuns);
  EXPECT_EQ(run_sync(run_program(java("// same", "last"), run_options)).stdout_text,
            "class // same; input last\n");
  EXPECT_EQ(jdk.compiles(), compiled);
}

TEST(RunProgramRules, ClampsTimeLimitsAndNamesJavaClasses) {
  // The limit is kept between 1 and 120000 ms: 0 becomes 1, 120001 becomes 120000, and the largest
  // 64-bit value does not overflow on the way.
  const std::pair<std::uint64_t, std::uint64_t> limits[] = {
      {0, 1}, {1, 1}, {2000, 2000}, {120000, 120000}, {120001, 120000}, {UINT64_MAX, 120000}};
  for (const auto& [given, used] : limits) EXPECT_EQ(clamp_time_limit(given), used) << given;

  // One ending of exactly ".java" is taken off, so a.java.java gives a.java and Main.JAVA stays
  // whole. The name ".java" leaves an empty class name, which is passed on as it is.
  const std::pair<std::string, std::string> classes[] = {{"Main.java", "Main"},
                                                         {"Main", "Main"},
                                                         {"Main.JAVA", "Main.JAVA"},
                                                         {"a.java.java", "a.java"},
                                                         {".java", ""}};
  for (const auto& [entry, name] : classes) EXPECT_EQ(java_class_name(entry), name) << entry;
}

}  // namespace
}  // namespace tavelorn::runner
