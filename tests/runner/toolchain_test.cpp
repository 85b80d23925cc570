#include "runner/toolchain.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "common/records.hpp"
#include "runner/toolchain_kept.hpp"
#include "support.hpp"

namespace tavelorn::runner {
namespace {

using namespace std::chrono_literals;
using namespace tavelorn::process;
using testing::run_sync;
using testing::ScratchFolder;

// A folder of fake tools, and options whose PATH holds only that folder.
class FakeTools {
 public:
  // A tool that prints `out` and `err` and exits with `code`.
  void add(const std::string& name, const std::string& out, const std::string& err = "", int code = 0) {
    folder_.write(name,
                  "#!/bin/sh\n"
                  "printf '%s' '" +
                      out +
                      "'\n"
                      "printf '%s' '" +
                      err +
                      "' >&2\n"
                      "echo \"$@\" >> '" +
                      folder_.str() +
                      "/calls'\n"
                      "exit " +
                      std::to_string(code) + "\n",
                  true);
  }
  // A tool that answers `out` only once `together` tools of this kind have started (it gives up
  // after about three seconds), so that all of them answer only when they run side by side.
  void add_meeting(const std::string& name, const std::string& out, int together) {
    folder_.write(name,
                  "#!/bin/sh\n"
                  "touch '" +
                      folder_.str() + "/meet." + name +
                      "'\n"
                      "i=0\n"
                      "while [ \"$(ls '" +
                      folder_.str() + "' | grep -c '^meet[.]')\" -lt " + std::to_string(together) +
                      " ]; do\n"
                      "  i=$((i + 1)); [ $i -gt 300 ] && exit 1; sleep 0.01\n"
                      "done\n"
                      "printf '%s\\n' '" +
                      out + "'\n",
                  true);
  }
  // A tool that runs a shell script.
  void add_script(const std::string& name, const std::string& script) {
    folder_.write(name, "#!/bin/sh\n" + script + "\n", true);
  }
  // A tool that never answers; its pid is written to "<name>.pid".
  void add_hanging(const std::string& name) {
    folder_.write(name, "#!/bin/sh\necho $$ > '" + folder_.str() + "/" + name + ".pid'\nexec /bin/sleep 30\n",
                  true);
  }
  ToolchainOptions options(Duration limit = 4s) const {
    ToolchainOptions options;
    options.environment = Environment();
    options.environment.set("PATH", folder_.str());
    options.probe_limit = limit;
    return options;
  }
  std::string path(const std::string& name) const { return folder_.str() + "/" + name; }
  std::string calls() const {
    std::ifstream in(folder_.path() / "calls");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // How many probes were started with this argument.
  std::size_t count_calls(const std::string& argument) const {
    std::istringstream lines(calls());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line == argument;
    return count;
  }
  // A tool that prints "Python " and the text of "<name>.version"; while "<name>.hold" exists it first
  // waits at a gate (a fifo) until `release` lets it through, having made "<name>.blocked".
  void add_gated(const std::string& name, const std::string& version) {
    set_version(name, version);
    const std::string base = path(name);
    add_script(name, "[ -e '" + base + ".hold' ] && { : >'" + base + ".blocked'; read line <'" + base +
                         ".gate'; }\necho \"$@\" >> '" + path("calls") + "'\necho \"Python $(/bin/cat '" +
                         base + ".version')\"");
  }
  void set_version(const std::string& name, const std::string& version) {
    folder_.write(name + ".version", version);
  }
  void hold(const std::string& name) {
    ::mkfifo(path(name + ".gate").c_str(), 0600);
    folder_.write(name + ".hold", "");
    held_.push_back(name);
  }
  bool blocked(const std::string& name) const { return std::filesystem::exists(path(name + ".blocked")); }
  // Lets a tool waiting at its gate through, and the next ones that come to it.
  void release(const std::string& name) {
    std::filesystem::remove(path(name + ".hold"));
    const int gate = ::open(path(name + ".gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (gate < 0) return;  // nobody waits at it
    [[maybe_unused]] const ssize_t wrote = ::write(gate, "go\n", 3);
    ::close(gate);
  }
  ~FakeTools() {
    for (const std::string& name : held_) release(name);
  }
  void remove(const std::string& name) { std::filesystem::remove(path(name)); }
  std::string folder() const { return folder_.str(); }
  pid_t pid_of(const std::string& name) const {
    pid_t pid = 0;
    std::ifstream(folder_.path() / (name + ".pid")) >> pid;
    return pid;
  }

 private:
  ScratchFolder folder_;
  std::vector<std::string> held_;
};

TEST(ProbeToolchain, TakesTheFirstPythonCandidateThatAnswersAndSkipsTheOthers) {
  FakeTools tools;
  tools.add_hanging("python3.14");
  tools.add("python3.13", "Python 3.13.0\n", "", 1);  // prints a version but fails
  tools.add("python3.12", "Python 3.12.1\r\nsecond line\n");
  tools.add("python3", "Python 3.9.0\n");
  tools.add("java", "", "openjdk version \"17.0.2\" 2022-01-18\nOpenJDK Runtime Environment\n");
  tools.add("javac", "javac 17.0.2\n");

  const auto started = Clock::now();
  // A limit that a busy machine's start of a script stays well within: a probe that ran out of it is
  // asked again, which the counts below would see.
  const ToolchainInfo info = run_sync(probe_toolchain(tools.options(2s)));
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(info.python, tools.path("python3.12"));
  EXPECT_EQ(info.python_version, "Python 3.12.1");
  EXPECT_EQ(info.java, tools.path("java"));
  EXPECT_EQ(info.java_version, "openjdk version \"17.0.2\" 2022-01-18");  // from standard error
  EXPECT_EQ(info.javac, tools.path("javac"));
  // Each probe ran once at most with its one argument (python3 may have been ended first).
  EXPECT_LE(tools.count_calls("--version"), 3u) << tools.calls();
  EXPECT_EQ(tools.count_calls("-version"), 2u) << tools.calls();
  // The hung candidate was stopped.
  EXPECT_TRUE(testing::eventually_gone(tools.pid_of("python3.14")));

  EXPECT_EQ(common::write_value(info).dump(),
            "{\"python\":\"" + tools.path("python3.12") +
                "\",\"python_version\":\"Python 3.12.1\",\"java\":\"" + tools.path("java") +
                "\",\"java_version\":\"openjdk version \\\"17.0.2\\\" 2022-01-18\",\"javac\":\"" +
                tools.path("javac") + "\"}");
}

TEST(ProbeToolchain, ReportsWhatIsMissingAsNull) {
  struct Case {
    std::string name;
    std::vector<std::string> tools;
    std::string json;
  };
  // "@name@" in the expected JSON stands for the fake tool's path.
  const Case cases[] = {
      {"nothing",
       {},
       R"({"python":null,"python_version":null,"java":null,"java_version":null,"javac":null})"},
      {"runtime without compiler",
       {"java"},
       R"({"python":null,"python_version":null,"java":"@java@","java_version":"v","javac":null})"},
      {"compiler without runtime",
       {"javac"},
       R"({"python":null,"python_version":null,"java":null,"java_version":null,"javac":"@javac@"})"},
      {"only the launcher",
       {"py"},
       R"({"python":"@py@","python_version":"v","java":null,"java_version":null,"javac":null})"},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    for (const std::string& tool : c.tools) tools.add(tool, "v\n");
    std::string expected = c.json;
    for (const std::string& tool : c.tools) {
      const std::string token = "@" + tool + "@";
      expected.replace(expected.find(token), token.size(), tools.path(tool));
    }
    EXPECT_EQ(common::write_value(run_sync(probe_toolchain(tools.options()))).dump(), expected) << c.name;
  }
}

TEST(ProbeToolchain, RunsTheProbesOfOneDetectionSideBySide) {
  // Each tool answers only while the other two run too: one after another, none would answer.
  FakeTools tools;
  tools.add_meeting("python3", "Python 3.11.0", 3);
  tools.add_meeting("java", "java 17", 3);
  tools.add_meeting("javac", "javac 17", 3);
  const ToolchainInfo info = run_sync(probe_toolchain(tools.options(10s)));
  EXPECT_EQ(info.python_version, "Python 3.11.0");
  EXPECT_EQ(info.java_version, "java 17");
  EXPECT_EQ(info.javac, tools.path("javac"));
}

TEST(ProbeToolchain, PythonCandidatesRunSideBySideAndTheFirstInOrderWins) {
  // python3.14 and python3.12 fail once both have started, but answer when left alone (after about
  // three seconds): one after another, python3.14 would be the interpreter. python3.11 answers,
  // but later than python3 and after it in order; python hangs.
  FakeTools tools;
  const std::string folder = tools.path("");
  for (const std::string name : {"python3.14", "python3.12"}) {
    tools.add_script(name,
                     "touch '" + folder + "meet." + name +
                         "'\n"
                         "i=0\n"
                         "while [ \"$(ls '" +
                         folder +
                         "' | grep -c '^meet[.]')\" -lt 2 ]; do\n"
                         "  i=$((i + 1)); [ $i -gt 300 ] && { echo Python alone; exit 0; }; sleep 0.01\n"
                         "done\n"
                         "exit 1");
  }
  tools.add_script("python3.11", "/bin/sleep 0.3; echo Python 3.11.9");
  tools.add("python3", "Python 3.11.0\n");
  tools.add_hanging("python");
  const auto started = Clock::now();
  const ToolchainInfo info =
      run_sync(probe_toolchain(ToolchainParts{true, false, false}, tools.options(30s)));
  EXPECT_EQ(info.python, tools.path("python3.11"));
  EXPECT_EQ(info.python_version, "Python 3.11.9");
  // The hanging candidate after the interpreter was ended, not waited for.
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_TRUE(testing::eventually_gone(tools.pid_of("python")));
}

TEST(ProbeToolchain, AsksAProbeThatRanOutOfTimeAgainAlone) {
  // Each tool hangs on its first run (as if starved beside the others) and answers on the next.
  FakeTools tools;
  for (const std::string name : {"python3.12", "java"}) {
    const std::string tried = tools.path(name + ".tried");
    tools.add_script(
        name, "[ -e '" + tried + "' ] || { : >'" + tried + "'; exec /bin/sleep 30; }\necho " + name + " 1.0");
  }
  const ToolchainInfo info = run_sync(probe_toolchain(ToolchainParts{true, true, false}, tools.options(2s)));
  EXPECT_EQ(info.python, tools.path("python3.12"));
  EXPECT_EQ(info.python_version, "python3.12 1.0");
  EXPECT_EQ(info.java_version, "java 1.0");
}

// This process's nice value, and a tool that answers with its own as the version's second part.
int own_niceness() {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(errno, 0);
  return own;
}
void add_telling_niceness(FakeTools& tools, const std::string& name) {
  // The pause lets the lowering, made just after the start, come before the question.
  tools.add_script(name, "/bin/sleep 0.2; echo \"$@\" >> '" + tools.path("calls") + "'; echo " + name +
                             " 1.$(/usr/bin/nice)");
}

TEST(ProbeToolchain, RunsProbesAtTheLowerPriorityAskedForButAProbeAskedAgainAloneAtItsOwn) {
  const int own = own_niceness();
  FakeTools tools;
  add_telling_niceness(tools, "python3");
  const std::string tried = tools.path("java.tried");
  tools.add_script("java", "[ -e '" + tried + "' ] || { : >'" + tried +
                               "'; exec /bin/sleep 30; }\necho java 1.$(/usr/bin/nice)");
  ToolchainOptions options = tools.options(2s);
  options.lower_priority = 5;
  const ToolchainInfo info = run_sync(probe_toolchain(ToolchainParts{true, true, false}, options));
  EXPECT_EQ(info.python_version, "python3 1." + std::to_string(std::min(own + 5, 19)));
  EXPECT_EQ(info.java_version, "java 1." + std::to_string(own)) << "asked again alone";
}

// A tool that answers "<name> alone <nice value>", or "<name> beside running.<other> <nice value>" when
// another such tool ran while it did.
void add_telling_company(FakeTools& tools, const std::string& name) {
  const std::string mark = tools.path("running." + name);
  tools.add_script(name, "echo \"$@\" >> '" + tools.path("calls") + "'\n: >'" + mark +
                             "'\n/bin/sleep 0.2\ncompany=alone\nfor f in '" + tools.path("running.") +
                             "'*; do [ \"$f\" = '" + mark +
                             "' ] || company=\"beside ${f##*/}\"; done\n/bin/rm -f '" + mark + "'\necho " +
                             name + " $company $(/usr/bin/nice)");
}

TEST(ProbeToolchain, RunsOneProbeAtATimeWhenAskedAndStartsNoCandidateAfterTheInterpreter) {
  FakeTools tools;
  tools.add("python3.13", "", "pyenv: python3.13: command not found\n", 127);
  for (const std::string name : {"python3.12", "python3", "java", "javac"}) add_telling_company(tools, name);
  ToolchainOptions options = tools.options(10s);
  options.at_once = 1;
  const ToolchainInfo info = run_sync(probe_toolchain(options));
  EXPECT_EQ(info.python, tools.path("python3.12"));
  const std::string own = std::to_string(own_niceness());
  EXPECT_EQ(info.python_version, "python3.12 alone " + own);
  EXPECT_EQ(info.java_version, "java alone " + own);
  EXPECT_EQ(info.javac, tools.path("javac"));
  // python3.13 and python3.12: python3 after the interpreter never started.
  EXPECT_EQ(tools.count_calls("--version"), 2u) << tools.calls();
  EXPECT_EQ(tools.count_calls("-version"), 2u) << tools.calls();
}

TEST(ProbeToolchain, LooksOnlyForThePartsALanguageNeeds) {
  struct Case {
    std::string language;
    std::size_t python_probes;  // started with "--version"
    std::size_t java_probes;    // started with "-version"
    bool python;
    bool java;
  };
  const Case cases[] = {
      {"python", 1, 0, true, false},
      {"java", 0, 2, false, true},
      {"Python", 0, 0, false, false},
      {"kotlin", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    tools.add("python3", "Python 3.11.0\n");
    tools.add("java", "", "openjdk 17\n");
    tools.add("javac", "javac 17\n");
    const ToolchainInfo info = run_sync(probe_toolchain(toolchain_parts_for(c.language), tools.options()));
    EXPECT_EQ(tools.count_calls("--version"), c.python_probes) << c.language;
    EXPECT_EQ(tools.count_calls("-version"), c.java_probes) << c.language;
    EXPECT_EQ(info.python.has_value(), c.python) << c.language;
    EXPECT_EQ(info.python_version.has_value(), c.python) << c.language;
    EXPECT_EQ(info.java.has_value(), c.java) << c.language;
    EXPECT_EQ(info.java_version.has_value(), c.java) << c.language;
    EXPECT_EQ(info.javac.has_value(), c.java) << c.language;
  }
}

TEST(ProbeVersion, TakesTheFirstLineOfOutputElseOfErrorOutput) {
  struct Case {
    std::string out;
    std::string err;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"\xC2\xA0 Python 3.11.7 \n", "", "Python 3.11.7"},
      {"\n", "ignored when the output has a byte", ""},  // an empty first line still counts as found
      {"", "  only on error output\nmore", "only on error output"},
      {"", "", ""},
      {"bad \xFF byte", "", "bad " + std::string("\xEF\xBF\xBD") + " byte"},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    tools.add("tool", c.out, c.err);
    EXPECT_EQ(run_sync(probe_version("tool", "--version", tools.options())), c.version)
        << c.out << "|" << c.err;
  }
  FakeTools none;
  EXPECT_EQ(run_sync(probe_version("tool", "--version", none.options())), std::nullopt);
}

TEST(ProbeToolchain, StartsEveryProbeAnewOnEachDetection) {
  FakeTools tools;
  tools.add("python3", "Python 3.11.0\n");
  const ToolchainOptions options = tools.options();
  run_sync(probe_toolchain(options));
  run_sync(probe_toolchain(options));
  EXPECT_EQ(tools.calls(), "--version\n--version\n");
}

TEST(RecentToolchain, AnswersAgainWhileTheSameToolsAreFoundAndAsksAgainWhenOneChanged) {
  FakeTools tools;
  const ToolchainParts python{true, false, false};
  const ToolchainOptions options = tools.options();
  const auto version = [&](ToolchainParts parts, Duration kept_for) {
    return run_sync(recent_toolchain(parts, options, kept_for)).python_version;
  };
  // Nothing found is not remembered: an interpreter installed next is found at once.
  EXPECT_EQ(version(python, 60s), std::nullopt);
  tools.add("python3", "Python 3.11.0\n");
  EXPECT_EQ(version(python, 60s), "Python 3.11.0");
  EXPECT_EQ(version(python, 60s), "Python 3.11.0");
  EXPECT_EQ(tools.count_calls("--version"), 1u);

  // Other parts (here without their Java tools, so not remembered either) and no time to keep it ask again.
  EXPECT_EQ(version(ToolchainParts{}, 60s), "Python 3.11.0");
  EXPECT_EQ(version(ToolchainParts{}, 60s), "Python 3.11.0");
  EXPECT_EQ(version(python, 0s), "Python 3.11.0");
  EXPECT_EQ(tools.count_calls("--version"), 4u);

  // An interpreter replaced in place, one found ahead of it, and one removed are noticed.
  tools.remove("python3");
  tools.add("python3", "Python 3.12.10\n");
  EXPECT_EQ(version(python, 60s), "Python 3.12.10");
  tools.add("python3.13", "Python 3.13.1\n");
  EXPECT_EQ(version(python, 60s), "Python 3.13.1");
  tools.remove("python3.13");
  EXPECT_EQ(version(python, 60s), "Python 3.12.10");
  tools.remove("python3");
  EXPECT_EQ(version(python, 60s), std::nullopt);
}

// Runs `work` on `context` until the context has nothing left to do, and gives back its result.
template <class T>
T run_on(asio::io_context& context, asio::awaitable<T> work) {
  std::optional<T> result;
  asio::co_spawn(context, std::move(work), [&](std::exception_ptr failure, T value) {
    if (failure) std::rethrow_exception(failure);
    result = std::move(value);
  });
  context.restart();
  context.run();
  return std::move(*result);
}

TEST(ToolchainHeadStart, TheFirstQuestionTakesTheDetectionStartedAheadAndLaterOnesDetectAnew) {
  FakeTools tools;
  tools.add("python3", "Python 3.11.0\n");
  asio::io_context context;
  ToolchainHeadStart head_start(context.get_executor(), tools.options());
  context.run();
  EXPECT_EQ(tools.count_calls("--version"), 0u) << "nothing runs before the start";
  head_start.start();
  head_start.start();
  context.restart();
  context.run();  // the detection ends before anyone asks
  EXPECT_EQ(tools.count_calls("--version"), 1u);

  tools.add("python3", "Python 3.12.0\n");  // installed meanwhile
  EXPECT_EQ(run_on(context, head_start.detect()).python_version, "Python 3.11.0");
  EXPECT_EQ(tools.count_calls("--version"), 1u) << "answered without probing again";
  EXPECT_EQ(run_on(context, head_start.detect()).python_version, "Python 3.12.0");
  EXPECT_EQ(run_on(context, head_start.detect()).python_version, "Python 3.12.0");
  EXPECT_EQ(tools.count_calls("--version"), 3u);
}

TEST(ToolchainHeadStart, AQuestionAskedWhileTheDetectionRunsWaitsForIt) {
  FakeTools tools;
  tools.add_script("python3",
                   "/bin/sleep 0.3; echo \"$@\" >> '" + tools.path("calls") + "'; echo Python 3.11.0");
  asio::io_context context;
  ToolchainHeadStart head_start(context.get_executor(), tools.options());
  head_start.start();
  const ToolchainInfo info = run_on(context, head_start.detect());
  EXPECT_EQ(info.python_version, "Python 3.11.0");
  EXPECT_EQ(info.python, tools.path("python3"));
  EXPECT_EQ(tools.count_calls("--version"), 1u);
}

TEST(ToolchainHeadStart, AQuestionBeforeTheStartDetectsAtOnceAndTheStartThenDoesNothing) {
  FakeTools tools;
  tools.add("python3", "Python 3.11.0\n");
  asio::io_context context;
  ToolchainHeadStart head_start(context.get_executor(), tools.options());
  EXPECT_EQ(run_on(context, head_start.detect()).python_version, "Python 3.11.0");
  head_start.start();
  context.restart();
  context.run();
  EXPECT_EQ(tools.count_calls("--version"), 1u);
}

TEST(ToolchainHeadStart, TheDetectionAheadGivesWayAndAQuestionsOwnDetectionDoesNot) {
  const int own = own_niceness();
  FakeTools tools;
  add_telling_niceness(tools, "python3");
  asio::io_context context;
  ToolchainHeadStart head_start(context.get_executor(), tools.options());
  head_start.start();
  EXPECT_EQ(run_on(context, head_start.detect()).python_version,
            "python3 1." + std::to_string(std::min(own + 10, 19)));
  EXPECT_EQ(run_on(context, head_start.detect()).python_version, "python3 1." + std::to_string(own));
}

// Runs `context` until `done` holds; false when it does not within a generous limit.
bool run_until(asio::io_context& context, const std::function<bool()>& done) {
  const auto until = Clock::now() + 60s;
  while (!done() && Clock::now() < until) {
    context.restart();
    context.run_one_for(10ms);
  }
  return done();
}

// The first question of a start, asked as the page asks it: just after the start.
struct AskedStart {
  AskedStart(const FakeTools& tools, const std::string& kept_file, Duration limit = 60s)
      : head_start(context.get_executor(), tools.options(limit),
                   {kept_file, [this](const ToolchainInfo& found) { told.push_back(found); }, 0s}) {
    head_start.start();
    head_start.shown();
    asio::co_spawn(context, head_start.detect(), [this](std::exception_ptr failure, ToolchainInfo info) {
      if (!failure) answer = std::move(info);
    });
  }
  asio::io_context context;
  ToolchainHeadStart head_start;
  std::optional<ToolchainInfo> answer;
  std::vector<ToolchainInfo> told;
};

TEST(ToolchainHeadStart, AnswersWithTheKeptDetectionWhileItsProbesStillWaitAndTellsWhatTheyFoundOtherwise) {
  FakeTools tools;
  ScratchFolder profile;
  const std::string kept =
      profile.file("io.tavelorn.desktop/toolchain.json");  // its folder made when missing
  tools.add_gated("python3", "3.11.0");
  {
    AskedStart first(tools, kept);
    ASSERT_TRUE(run_until(first.context, [&] { return first.answer.has_value(); }));
    EXPECT_EQ(first.answer->python_version, "Python 3.11.0");
    first.context.restart();
    first.context.run();
  }

  // The next start, where the interpreter now answers otherwise (as a version manager's does after its
  // version was switched) and only once it is let through.
  tools.set_version("python3", "3.12.0");
  tools.hold("python3");
  AskedStart second(tools, kept);
  ASSERT_TRUE(run_until(second.context, [&] { return second.answer.has_value(); }));
  EXPECT_EQ(second.answer->python, tools.path("python3"));
  EXPECT_EQ(second.answer->python_version, "Python 3.11.0");
  // The probe is under way and still waits at its gate: the answer did not wait for it.
  ASSERT_TRUE(run_until(second.context, [&] { return tools.blocked("python3"); }));
  EXPECT_TRUE(second.told.empty());
  tools.release("python3");
  ASSERT_TRUE(run_until(second.context, [&] { return !second.told.empty(); }));
  second.context.restart();
  second.context.run();
  ASSERT_EQ(second.told.size(), 1u);
  EXPECT_EQ(common::write_value(second.told[0]).dump(),
            R"({"python":")" + tools.path("python3") +
                R"(","python_version":"Python 3.12.0","java":null,"java_version":null,"javac":null})");

  // What it found is kept: the start after answers with it, and a detection that finds the same tells
  // nothing.
  tools.hold("python3");
  AskedStart third(tools, kept);
  ASSERT_TRUE(run_until(third.context, [&] { return third.answer.has_value(); }));
  EXPECT_EQ(third.answer->python_version, "Python 3.12.0");
  tools.release("python3");
  third.context.restart();
  third.context.run();
  EXPECT_TRUE(third.told.empty());
  EXPECT_EQ(tools.count_calls("--version"), 3u);
}

TEST(ToolchainHeadStart, WithAKeptDetectionAsksTheToolsOnlyOnceTheWindowIsShownOneAtATimeAndLast) {
  const int own = own_niceness();
  FakeTools tools;
  ScratchFolder profile;
  for (const std::string name : {"python3", "java", "javac"}) add_telling_company(tools, name);
  ToolchainInfo kept_info;
  kept_info.python = "/kept/python3";
  kept_info.python_version = "Python kept";
  ASSERT_EQ(keep_toolchain(profile.file("toolchain.json"), toolchain_grounds(tools.options().environment),
                           kept_info),
            0);
  asio::io_context context;
  std::vector<ToolchainInfo> told;
  ToolchainHeadStart head_start(
      context.get_executor(), tools.options(10s),
      {profile.file("toolchain.json"), [&](const ToolchainInfo& found) { told.push_back(found); }, 300ms});
  head_start.start();
  EXPECT_EQ(run_on(context, head_start.detect()).python_version, "Python kept");
  // Everything the context had to do is done, and no tool was asked.
  EXPECT_EQ(tools.calls(), "");

  const auto shown = Clock::now();
  head_start.shown();
  ASSERT_TRUE(run_until(context, [&] { return !told.empty(); }));
  EXPECT_GE(Clock::now() - shown, 300ms);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].python, tools.path("python3"));
  // At the lowest priority there is.
  const std::string lowest = std::to_string(std::min(own + 19, 19));
  EXPECT_EQ(told[0].python_version, "python3 alone " + lowest);
  EXPECT_EQ(told[0].java_version, "java alone " + lowest);
  EXPECT_EQ(told[0].javac, tools.path("javac"));
  EXPECT_EQ(tools.count_calls("--version"), 1u);
}

TEST(ToolchainHeadStart, AFirstStartRunsTheJavaToolsFirstAndAtMostFourProbesAtOnce) {
  // Every tool notes its name as it starts and how many tools run beside it; the Python candidates all
  // fail but the last.
  FakeTools tools;
  ScratchFolder profile;
  const auto add = [&](const std::string& name, const std::string& answer) {
    const std::string mark = tools.path("running." + name);
    tools.add_script(name, "echo " + name + " >> '" + tools.path("started") + "'\n: >'" + mark +
                               "'\n/bin/sleep 0.3\n/bin/ls '" + tools.folder() +
                               "' | /bin/grep -c '^running[.]' >> '" + tools.path("beside") +
                               "'\n/bin/rm -f '" + mark + "'\n" + answer);
  };
  for (const std::string_view candidate : kPythonCandidates) {
    add(std::string(candidate), candidate == "py" ? "echo Python 3.12.0" : "exit 1");
  }
  add("java", "echo java 17");
  add("javac", "echo javac 17");
  AskedStart start(tools, profile.file("toolchain.json"));
  ASSERT_TRUE(run_until(start.context, [&] { return start.answer.has_value(); }));
  EXPECT_EQ(start.answer->python, tools.path("py"));
  EXPECT_EQ(start.answer->java_version, "java 17");
  EXPECT_EQ(start.answer->javac, tools.path("javac"));
  // The first four start side by side, so the order in which they note themselves is the scheduler's;
  // the Java tools are among them, and the fifth starts only once one of them has ended.
  std::ifstream started(tools.path("started"));
  std::vector<std::string> first_four(4);
  for (std::string& name : first_four) started >> name;
  EXPECT_THAT(first_four, ::testing::IsSupersetOf({"java", "javac"}));
  std::ifstream beside(tools.path("beside"));
  int most = 0;
  for (int running = 0; beside >> running;) most = std::max(most, running);
  EXPECT_GE(most, 2);
  EXPECT_LE(most, 4);
}

TEST(ToolchainHeadStart, TakesTheKeptDetectionOnlyWhenPathAndTheToolsFoundOnItAreUnchanged) {
  struct Case {
    std::string name;
    std::function<void(FakeTools&, ToolchainOptions&)> change;
    bool kept;
  };
  const auto replace = [](FakeTools& tools, const std::string& name, const std::string& by) {
    std::filesystem::rename(tools.path(by), tools.path(name));
  };
  const Case cases[] = {
      {"nothing changed", [](FakeTools&, ToolchainOptions&) {}, true},
      {"another program than the candidates added",
       [](FakeTools& tools, ToolchainOptions&) { tools.add("python2", "Python 2.7.18\n"); }, true},
      {"PATH changed",
       [](FakeTools& tools, ToolchainOptions& options) {
         options.environment.set("PATH", tools.folder() + ":" + tools.folder() + "/more");
       },
       false},
      {"PATH unset", [](FakeTools&, ToolchainOptions& options) { options.environment.unset("PATH"); }, false},
      {"a candidate added",
       [](FakeTools& tools, ToolchainOptions&) { tools.add("python3.13", "", "no such version\n", 1); },
       false},
      {"a candidate removed", [](FakeTools& tools, ToolchainOptions&) { tools.remove("java"); }, false},
      {"a candidate no longer executable",
       [](FakeTools& tools, ToolchainOptions&) { ::chmod(tools.path("java").c_str(), 0644); }, false},
      {"a candidate replaced by another file with the same text",
       [&](FakeTools& tools, ToolchainOptions&) {
         tools.add("python3.new", "Python 3.11.0\n");
         replace(tools, "python3", "python3.new");
       },
       false},
      {"a candidate rewritten in place",
       [](FakeTools& tools, ToolchainOptions&) { tools.add("python3", "Python 3.11.00\n"); }, false},
      {"a candidate's link led to another file",
       [&](FakeTools& tools, ToolchainOptions&) {
         tools.add("javac-17", "javac 17\n");
         std::filesystem::create_symlink(tools.path("javac-17"), tools.path("javac.link"));
         replace(tools, "javac", "javac.link");
       },
       false},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    ScratchFolder profile;
    tools.add("python3", "Python 3.11.0\n");
    tools.add("java", "", "openjdk 17\n");
    tools.add("javac-11", "javac 11\n");
    std::filesystem::create_symlink(tools.path("javac-11"), tools.path("javac"));
    ToolchainOptions options = tools.options();
    ToolchainInfo kept_info;
    kept_info.python = "/kept/python3";
    kept_info.python_version = "Python kept";
    ASSERT_EQ(
        keep_toolchain(profile.file("toolchain.json"), toolchain_grounds(options.environment), kept_info), 0);

    c.change(tools, options);
    asio::io_context context;
    std::vector<ToolchainInfo> told;
    ToolchainHeadStart head_start(
        context.get_executor(), options,
        {profile.file("toolchain.json"), [&](const ToolchainInfo& found) { told.push_back(found); }, 0s});
    head_start.start();
    head_start.shown();
    const ToolchainInfo answer = run_on(context, head_start.detect());
    // (Not kept, the answer is whatever the tools say now.)
    EXPECT_EQ(answer.python_version == "Python kept", c.kept) << c.name;
    // A kept answer is followed by word of what the detection found; a fresh one needs none.
    ASSERT_EQ(told.size(), c.kept ? 1u : 0u) << c.name;
    if (c.kept) {
      EXPECT_EQ(told[0].python_version, "Python 3.11.0") << c.name;
    }
  }
}

TEST(ToolchainHeadStart, WithoutAKeptDetectionTheFirstQuestionWaitsForTheProbes) {
  struct Case {
    std::string name;
    std::string file_text;  // "" for no file
  };
  const Case cases[] = {
      {"no kept file", ""}, {"an unreadable one", "{\"grounds\":"}, {"one of another shape", "[1,2]"}};
  for (const Case& c : cases) {
    FakeTools tools;
    ScratchFolder profile;
    if (!c.file_text.empty()) profile.write("toolchain.json", c.file_text);
    tools.add_gated("python3", "3.11.0");
    tools.hold("python3");
    AskedStart start(tools, profile.file("toolchain.json"));
    ASSERT_TRUE(run_until(start.context, [&] { return tools.blocked("python3"); })) << c.name;
    EXPECT_FALSE(start.answer) << c.name << ": answered while the probe waits";
    tools.release("python3");
    ASSERT_TRUE(run_until(start.context, [&] { return start.answer.has_value(); })) << c.name;
    EXPECT_EQ(start.answer->python_version, "Python 3.11.0") << c.name;
    start.context.restart();
    start.context.run();
    EXPECT_TRUE(start.told.empty()) << c.name;
    // What it found is kept for the next start.
    EXPECT_EQ(
        read_kept_toolchain(profile.file("toolchain.json"), toolchain_grounds(tools.options().environment))
            ->python_version,
        "Python 3.11.0")
        << c.name;
  }
}

TEST(ProbeToolchain, FindsThisComputersRealTools) {
  const ToolchainInfo info = run_sync(probe_toolchain());
  ASSERT_TRUE(info.python);
  EXPECT_TRUE(info.python->starts_with("/")) << *info.python;
  EXPECT_TRUE(info.python_version->starts_with("Python 3.")) << *info.python_version;
  ASSERT_TRUE(info.java_version);
  EXPECT_NE(info.java_version->find("17"), std::string::npos) << *info.java_version;
  EXPECT_TRUE(info.javac && info.javac->ends_with("/javac"));
}

}  // namespace
}  // namespace tavelorn::runner
