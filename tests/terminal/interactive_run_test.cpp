// The interactive run: naming rules, then run_interactive as the page calls it.

#include "terminal/interactive_run.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "common/temp_base.hpp"
#include "harness_support.hpp"

namespace tavelorn::terminal {
namespace {

using namespace std::chrono_literals;
using testing::failure_of;
using testing::Json;

// Replacement goes by character, not by UTF-8 byte: é (two bytes) and the emoji (four bytes) each
// give one underscore. An empty id stays empty and a longer one is cut to 64 characters. Distinct
// ids can share a name, as "a.b" and "a_b" do, so the name alone does not identify a run.
TEST(ScratchFolderName, KeepsAsciiLettersDigitsAndDashesAndReplacesEveryOtherCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"run 1/é", "run_1__"},
      {"a.b", "a_b"},
      {"a_b", "a_b"},
      {"A-z-09", "A-z-09"},
      {"日本\\x", "___x"},
      {"\U0001F600", "_"},
      {"", ""},
      {std::string(100, 'a'), std::string(64, 'a')},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(scratch_folder_name(id), want) << id;
}

// A trailing "." is skipped, a drive prefix such as "C:" is dropped, and a path that ends in ".."
// or has nothing left gives nullopt. A run turns that nullopt into "that file has no name".
TEST(EntryFileName, TheLastComponentWithEitherSeparator) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Main.java", "Main.java"},   {"src/Main.java", "Main.java"},
      {"Main.java/.", "Main.java"}, {"a\\b\\c.py", "c.py"},
      {"a/../b.py", "b.py"},        {"src/", "src"},
      {"C:x.py", "x.py"},           {"", std::nullopt},
      {"a/..", std::nullopt},       {"./.", std::nullopt},
      {"/", std::nullopt},          {"C:", std::nullopt},
      {"C:\\", std::nullopt},       {"..", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(entry_file_name(text), want) << text;
}

// The extension is matched by case and stripped repeatedly: "Main.java.java" loses it twice, while
// "Main.JAVA" is kept whole.
TEST(JavaMainClass, EveryTrailingJavaExtensionGoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Main.java", "Main"}, {"Main.java.java", "Main"}, {"Main.JAVA", "Main.JAVA"}, {"Main", "Main"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(java_main_class(name), want);
}

// The scratch folders of a session id in the private base, as their paths.
std::vector<std::string> scratch_folders_of(const std::string& session_id) {
  std::vector<std::string> out;
  const common::TempPath base = common::temp_base();
  const std::filesystem::path parent = std::filesystem::path(base.path) / std::string(kScratchParent);
  // With the error code, a parent folder that does not exist yet gives an empty range instead of
  // an exception, so the result is simply no folders.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ignored)) {
    const std::string name = entry.path().filename().string();
    const std::string prefix = scratch_folder_name(session_id) + "-";
    // A run's folder is the cleaned id, a dash and six more characters. The exact length keeps one
    // id from matching another that extends it: for "input-4000" the prefix has 11 characters, so
    // 17 are wanted, and "input-4000-1-" plus six has 19.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) out.push_back(entry.path().string());
  }
  return out;
}

// A session id no other test run uses (ids name scratch folders in the shared private base).
std::string fresh_id(const std::string& stem) {
  // The process id separates test programs running at the same time; the counter separates ids
  // within one program, even for the same stem.
  static std::atomic<int> counter{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Sessions left running by a test are ended by the base fixture's TearDown, so a test may return
// while its program still waits for input.
class InteractiveRunTest : public testing::HarnessTest {
 protected:
  testing::CallResult run(const std::string& id, Json request) {
    // A Java run is compiled before the command answers, hence the long 90 seconds given to the
    // call.
    return harness.call("run_interactive", Json{{"sessionId", id}, {"request", std::move(request)}}, "main",
                        90s);
  }
  // No workspace root is given, so the source is written as main.py into a scratch folder and runs
  // from there.
  testing::CallResult python(const std::string& id, const std::string& source) {
    return run(id, Json{{"language", "python"}, {"entryFileName", "main.py"}, {"source", source}});
  }
};

TEST_F(InteractiveRunTest, APythonProgramAsksAndTheUserAnswers) {
  const std::string id = fresh_id("input");
  const auto answer = python(id, "name = input('name? ')\nprint('hello', name)\n");
  // A null answer means that the program was started, not that it has ended: this one is still
  // waiting in input().
  ASSERT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  ASSERT_TRUE(testing::wait_for_output(harness, id, "name? "));
  // The folder is looked up while the program is blocked on its question. Once the program ends,
  // there is nothing left to find.
  const auto folders = scratch_folders_of(id);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folders[0] + "/main.py"));

  // Enter arrives as a carriage return, which the terminal turns into the newline that input()
  // waits for.
  EXPECT_EQ(testing::type_into(harness, id, "Ada\r").value, Json(nullptr));
  // The terminal writes each newline as "\r\n". Its echo of the typed text holds only "Ada", so
  // "hello Ada" can only be the program's own answer.
  EXPECT_TRUE(testing::wait_for_output(harness, id, "hello Ada\r\n"));
  const auto exit = testing::wait_for_exit(harness, id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 0);
  // The folder is deleted before the exit event is sent, so one check is enough here, without
  // polling.
  EXPECT_FALSE(std::filesystem::exists(folders[0]));
}

TEST_F(InteractiveRunTest, AJavaCompileErrorFailsTheRunWithTheCompilersMessagesAndLeavesNothing) {
  const std::string id = fresh_id("javac");
  const auto answer = run(id, Json{{"language", "java"},
                                   {"entryFileName", "Main.java"},
                                   {"source", "public class Main { void f() { int x = ; } }\n"}});
  // Compilation belongs to the command itself, so the compiler's messages come back as its error
  // and not as terminal output.
  ASSERT_TRUE(answer.error);
  EXPECT_NE(answer.error->find("Main.java:1: error:"), std::string::npos) << *answer.error;
  // A JVM prints this notice on stderr when that variable is set. It is not a compiler message and
  // must not be shown among them.
  EXPECT_EQ(answer.error->find("Picked up JAVA_TOOL_OPTIONS"), std::string::npos) << *answer.error;
  EXPECT_TRUE(scratch_folders_of(id).empty());
  // No session was started, so no event of it can follow.
  EXPECT_FALSE(harness.state().terminals->has_session(id));
  EXPECT_TRUE(testing::exits_of(harness.events_emitted(), id).empty());
  EXPECT_TRUE(testing::output_of(harness.events_emitted(), id).empty());
}

TEST_F(InteractiveRunTest, AJavaProgramIsCompiledThenRunWithUtf8Output) {
  const std::string id = fresh_id("java");
  // Only the last component of the entry name counts, and without a workspace root the relative
  // path has no effect: the given source runs as Main.java.
  const auto answer = run(id, Json{{"language", "java"},
                                   {"entryFileName", "src/Main.java"},
                                   {"relativePath", "ignored/Other.java"},
                                   {"source",
                                    "public class Main { public static void main(String[] a) {\n"
                                    "  System.out.println(\"h\\u00e9llo \" + a.length); } }\n"}});
  ASSERT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  // The Java source spells é as an escape and so stays ASCII; what is tested is the encoding of
  // the output, the bytes c3 a9. The 0 is a.length: the program gets no arguments.
  EXPECT_TRUE(testing::wait_for_output(harness, id, "h\xc3\xa9llo 0\r\n", 30s));
  const auto exit = testing::wait_for_exit(harness, id, 30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 0);
}

TEST_F(InteractiveRunTest, AJavaFileNamedLikeAnOptionIsTakenForAClassNeverForTheLaunchersOption) {
  // As the page's command line for the same file does: the launcher looks for the class "./-version".
  const std::string id = fresh_id("option");
  // Hello is not public, so javac accepts it in a file of another name. The run therefore starts,
  // and the failure comes from the launcher, in the terminal.
  const auto answer = run(id, Json{{"language", "java"},
                                   {"entryFileName", "-version.java"},
                                   {"source", "class Hello { public static void main(String[] a) {} }\n"}});
  ASSERT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  // The exit is awaited before the output is read, because the absence check below would prove
  // little on output still arriving.
  ASSERT_TRUE(testing::wait_for_exit(harness, id, 30s));
  const std::string output = testing::output_of(harness.events_emitted(), id);
  // The launcher reads "/" in a class name as ".", so "./-version" is reported as "..-version".
  // Had it been taken as the option, the output would hold the text checked for next.
  EXPECT_NE(output.find("Could not find or load main class ..-version"), std::string::npos) << output;
  EXPECT_EQ(output.find("version \""), std::string::npos) << output;
}

TEST_F(InteractiveRunTest, APackageTooLongForAFolderIsSaidBriefly) {
  // 12000 characters exceed both limits of Linux, 255 bytes for one name and 4096 for a path, so
  // no such folder can be created.
  const std::string package(12000, 'p');
  const std::string want =
      "Main.java declares a package whose name is too long for a folder. Shorten its package line.";
  const testing::ScratchDir workspace;
  std::filesystem::create_directories(workspace.path + "/lab");
  // The request for this file has an empty source, so the package name can only come from the
  // disk.
  std::ofstream(workspace.path + "/lab/Main.java") << "package " << package << ";\nclass Main {}\n";
  const Json requests[] = {
      // From the editor's text, in a scratch folder.
      Json{{"language", "java"}, {"entryFileName", "Main.java"}, {"source", "package " + package + ";\n"}},
      // As laid out in an online workspace.
      Json{{"language", "java"},
           {"entryFileName", "Main.java"},
           {"source", "package " + package + ";\n"},
           {"workspace", Json{{"entryPath", "lab/Main.java"}, {"files", Json::array()}}}},
      // From the file on disk.
      Json{{"language", "java"},
           {"entryFileName", "Main.java"},
           {"source", ""},
           {"workspaceRoot", workspace.path},
           {"relativePath", "lab/Main.java"}},
  };
  for (const Json& request : requests) {
    const std::string id = fresh_id("package");
    // The table keeps the workspace inside the request, but the command takes it as an argument
    // beside the request, so it is copied out here. Requests without one send no such argument.
    const Json workspace_arg = request.value("workspace", Json(nullptr));
    Json args = {{"sessionId", id}, {"request", request}};
    if (!workspace_arg.is_null()) args["workspace"] = workspace_arg;
    const auto answer = harness.call("run_interactive", args, "main", 90s);
    // A request can hold the whole 12000-character name, so a failure prints only its first 200
    // characters.
    EXPECT_EQ(answer.error, want) << request.dump().substr(0, 200);
    EXPECT_TRUE(scratch_folders_of(id).empty());
  }
}

TEST_F(InteractiveRunTest, AWorkspaceFileWhosePathWouldLeaveTheFolderIsLeftOutAndTheRestRuns) {
  // A run of an online workspace's file, with the workspace beside the request.
  const auto run_in = [&](const std::string& id, const std::string& source, const std::string& entry_path,
                          const Json& files) {
    return harness.call(
        "run_interactive",
        Json{{"sessionId", id},
             {"request", Json{{"language", "python"}, {"entryFileName", "main.py"}, {"source", source}}},
             {"workspace", Json{{"entryPath", entry_path}, {"files", files}}}},
        "main", 90s);
  };
  const std::string id = fresh_id("odd-path");
  // Where "../../" leads from the run's folder: the private base, shared with other runs.
  const std::string escaped = "odd-path-" + std::to_string(::getpid()) + ".py";
  const std::string base = common::temp_base().path;
  // One path climbs out with "..", one is absolute and one is proper. The first two are dropped
  // without failing the run.
  const Json files = Json::array({
      Json{{"path", "../../" + escaped}, {"content", "print('escaped')\n"}},
      Json{{"path", "/" + escaped}, {"content", "print('absolute')\n"}},
      Json{{"path", "app/helper.py"}, {"content", "word = 'from the helper'\n"}},
  });
  // Python looks for imports in the script's own folder, so the helper's word appears only if the
  // source was placed at app/main.py, next to app/helper.py. The entry is not among the files; its
  // text comes from the request.
  const auto answer = run_in(id, "import helper\nprint(helper.word)\n", "app/main.py", files);
  ASSERT_EQ(answer.value, Json(nullptr)) << answer.error.value_or("");
  EXPECT_TRUE(testing::wait_for_output(harness, id, "from the helper\r\n"));
  const auto exit = testing::wait_for_exit(harness, id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(base) / escaped));

  // The program itself has to have a place in the folder.
  const std::string refused = fresh_id("odd-entry");
  // An entry path that leaves the folder fails the command, unlike the extra files above, since
  // without it there is nothing to run.
  EXPECT_EQ(run_in(refused, "print('never')\n", "../main.py", Json::array()).error,
            "path leaves the assigned folder");
  EXPECT_FALSE(harness.state().terminals->has_session(refused));
}

TEST_F(InteractiveRunTest, KillingTheRunDeletesItsFolderBeforeTheExitEvent) {
  const std::string id = fresh_id("kill");
  std::string folder;
  // Empty means that the listener saw no exit event. That differs from false too, so the final
  // check also fails if the event was missed.
  std::optional<bool> folder_at_exit;
  // The listener refers to the two variables above, so it has to be declared after them: it is
  // then unsubscribed before they are destroyed.
  const testing::Subscription listener(harness.events(), [&](const std::string& name, const Json& payload) {
    if (name == "terminal-exit" && payload["sessionId"] == id)
      folder_at_exit = std::filesystem::exists(folder);
  });
  ASSERT_EQ(python(id, "import time\nprint('up')\ntime.sleep(60)\n").value, Json(nullptr));
  ASSERT_TRUE(testing::wait_for_output(harness, id, "up"));
  const auto folders = scratch_folders_of(id);
  ASSERT_EQ(folders.size(), 1u);
  // The listener reads this path when the exit event arrives, so it must be set before the kill.
  // The program sleeps for 60 seconds, which leaves time for that.
  folder = folders[0];

  EXPECT_EQ(harness.call("terminal_kill", Json{{"sessionId", id}}).value, Json(nullptr));
  const auto exit = testing::wait_for_exit(harness, id);
  ASSERT_TRUE(exit);
  // A killed run reports exit code 1, as does a run replaced by another under its id.
  EXPECT_EQ((*exit)["exitCode"], 1);
  EXPECT_EQ(folder_at_exit, false);
}

TEST_F(InteractiveRunTest, TwoRunsUnderOneIdHaveFoldersOfTheirOwn) {
  const std::string id = fresh_id("twice");
  // input() keeps each run alive until something is typed, so the first is still running when the
  // second replaces it.
  const std::string source = "import os, time\nprint('at=' + os.getcwd())\nprint('got', input())\n";
  ASSERT_EQ(python(id, source).value, Json(nullptr));
  ASSERT_TRUE(testing::wait_for_output(harness, id, "at="));
  const auto first = scratch_folders_of(id);
  ASSERT_EQ(first.size(), 1u);

  ASSERT_EQ(python(id, source).value, Json(nullptr));
  const auto exit = testing::wait_for_exit(harness, id);  // the first run, replaced
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["exitCode"], 1);
  EXPECT_FALSE(std::filesystem::exists(first[0]));
  // The cleaned id is the same for both runs, so only the six-character ending tells their folders
  // apart. Cleaning up after the first must leave the second's folder in place.
  const auto second = scratch_folders_of(id);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_TRUE(std::filesystem::exists(second[0] + "/main.py"));

  // The second run goes on undisturbed.
  EXPECT_EQ(testing::type_into(harness, id, "more\r").value, Json(nullptr));
  EXPECT_TRUE(testing::wait_for_output(harness, id, "got more"));
}

TEST_F(InteractiveRunTest, ABlankSessionIdIsRefusedBeforeAnythingIsWritten) {
  // Whitespace alone counts as blank. Two spaces would otherwise give the usable folder name "__",
  // so the refusal cannot rely on the cleaned name being empty.
  for (const std::string id : {"", "  ", "\t"}) {
    const auto answer = python(id, "print('x')\n");
    EXPECT_EQ(answer.error, "terminal session id is empty") << "[" << id << "]";
    EXPECT_TRUE(scratch_folders_of(id).empty()) << "[" << id << "]";
  }
}

TEST_F(InteractiveRunTest, FailuresAfterTheFolderWasMadeLeaveNoFolder) {
  // The language is matched by case, so "Python" is refused where "python" runs. The other two
  // cases are entry names without a last component.
  const struct {
    Json request;
    std::string error;
  } cases[] = {
      {Json{{"language", "Python"}, {"entryFileName", "main.py"}, {"source", ""}},
       "That language cannot be run on this computer yet."},
      {Json{{"language", "python"}, {"entryFileName", "a/.."}, {"source", ""}}, "that file has no name"},
      {Json{{"language", "python"}, {"entryFileName", ""}, {"source", ""}}, "that file has no name"},
  };
  for (const auto& c : cases) {
    const std::string id = fresh_id("refused");
    EXPECT_EQ(run(id, c.request).error, c.error) << c.request.dump();
    EXPECT_TRUE(scratch_folders_of(id).empty()) << c.request.dump();
  }
}

TEST_F(InteractiveRunTest, TheTerminalHasTheRequestedSize) {
  // Without a size the terminal gets 100 columns and 24 lines. Zeros are raised to 1 and other
  // values are passed on as they are.
  const std::pair<Json, std::string> cases[] = {
      {Json(nullptr), "columns=100, lines=24"},
      {Json{{"cols", 0}, {"rows", 0}}, "columns=1, lines=1"},
      {Json{{"cols", 90}, {"rows", 30}}, "columns=90, lines=30"},
  };
  for (const auto& [size, want] : cases) {
    const std::string id = fresh_id("size");
    Json request = {{"language", "python"},
                    {"entryFileName", "main.py"},
                    {"source", "import os\nprint(os.get_terminal_size())\n"}};
    // A null size leaves both keys out of the request, which is how the default is reached; zeros
    // are sent as values.
    if (!size.is_null()) request.update(size);
    ASSERT_EQ(run(id, request).value, Json(nullptr));
    EXPECT_TRUE(testing::wait_for_output(harness, id, want)) << want;
  }
}

TEST_F(InteractiveRunTest, InTheAssignedFolderTheFileOnDiskRunsAndPathsStayInside) {
  const testing::ScratchDir workspace;
  const testing::ScratchDir outside;
  std::filesystem::create_directories(workspace.path + "/src");
  std::ofstream(workspace.path + "/src/main.py") << "import os\nprint('from disk in ' + os.getcwd())\n";
  std::ofstream(workspace.path + "/top.py") << "print('top file')\n";
  std::ofstream(outside.path + "/evil.py") << "print('escaped')\n";
  // The link's own path lies inside the workspace and only its target lies outside, so comparing
  // the spelling of paths would not catch it.
  std::filesystem::create_symlink(outside.path + "/evil.py", workspace.path + "/link.py");
  // getcwd() reports the path with links resolved, so the expected text needs the resolved form of
  // the folder.
  const std::string root = std::filesystem::canonical(workspace.path).string();

  const std::string id = fresh_id("disk");
  // The relative path wins over both the entry name and the source, and its backslash counts as a
  // separator. The program works in the workspace root, not in src.
  ASSERT_EQ(run(id, Json{{"language", "python"},
                         {"entryFileName", "ignored.py"},
                         {"source", "print('not this')"},
                         {"workspaceRoot", workspace.path},
                         {"relativePath", "src\\main.py"}})
                .value,
            Json(nullptr));
  EXPECT_TRUE(testing::wait_for_output(harness, id, "from disk in " + root + "\r\n"));
  const std::string id2 = fresh_id("disk");
  // Without a relative path, the last component of the entry name is looked up directly in the
  // root: "x/top.py" runs top.py.
  ASSERT_EQ(run(id2, Json{{"language", "python"},
                          {"entryFileName", "x/top.py"},
                          {"source", ""},
                          {"workspaceRoot", workspace.path}})
                .value,
            Json(nullptr));
  EXPECT_TRUE(testing::wait_for_output(harness, id2, "top file"));

  // Each request here holds only what differs from the valid one built in the loop. The link is
  // refused whether it is named by the relative path or by the entry name.
  const struct {
    Json request;
    std::string error;
  } refused[] = {
      {Json{{"relativePath", "../x.py"}}, "path leaves the assigned folder"},
      {Json{{"relativePath", "link.py"}}, "path leaves the assigned folder"},
      {Json{{"entryFileName", "link.py"}}, "path leaves the assigned folder"},
      {Json{{"workspaceRoot", workspace.path + "/missing"}},
       "workspace folder not found: No such file or directory (os error 2)"},
  };
  for (const auto& c : refused) {
    Json request = {{"language", "python"},
                    {"entryFileName", "main.py"},
                    {"source", ""},
                    {"workspaceRoot", workspace.path}};
    request.update(c.request);
    const std::string refused_id = fresh_id("out");
    EXPECT_EQ(run(refused_id, request).error, c.error) << c.request.dump();
  }
}

TEST_F(InteractiveRunTest, UnreadableArgumentsStopTheCommandBeforeItStarts) {
  // The cases are a missing key, a string in place of an object, and an array with 3 of the 7
  // elements needed. The wording is compared in full, so changing it breaks this test.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"request", Json{{"language", "python"}, {"entryFileName", "a.py"}, {"source", ""}}}},
       "invalid args `sessionId` for command `run_interactive`: command run_interactive missing required key "
       "sessionId"},
      {Json{{"sessionId", "x"}, {"request", "python"}},
       "invalid args `request` for command `run_interactive`: invalid type: string \"python\", expected "
       "struct "
       "InteractiveRunRequest"},
      {Json{{"sessionId", "x"}, {"request", Json::array({"python", "a.py", ""})}},
       "invalid args `request` for command `run_interactive`: invalid length 3, expected struct "
       "InteractiveRunRequest with 7 elements"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(harness.call("run_interactive", args).error, error);
}

// Runs one coroutine to its end on a context of its own.
template <class T>
T run_sync(asio::awaitable<T> work) {
  asio::io_context context;
  std::optional<T> result;
  // On failure the value passed along is only a default one, so T must be default-constructible.
  // The rethrown exception leaves through context.run() and reaches the caller of run_sync.
  asio::co_spawn(context, std::move(work), [&](std::exception_ptr error, T value) {
    if (error) std::rethrow_exception(error);
    result = std::move(value);
  });
  // run() returns once the context has no work left, which is after the handler has stored the
  // result; only then may it be dereferenced.
  context.run();
  return std::move(*result);
}

TEST(InteractiveRunTools, AMissingToolIsReportedAfterTheFileWasWrittenAndNothingStays) {
  const testing::ScratchDir scratch;
  InteractiveRunOptions options;
  // This folder is not created, so no tool can be found through PATH, and it adds no entry to the
  // scratch folder counted at the end.
  options.toolchain.environment.set("PATH", scratch.path + "/empty");
  options.scratch_parent = scratch.path;
  auto manager = std::make_shared<TerminalManager>();
  const std::pair<std::string, std::string> cases[] = {
      {"python", "Python was not found on this computer. Install it, then reopen Tavelorn."},
      {"java", "A Java JDK was not found on this computer. Install one, then reopen Tavelorn."},
  };
  for (const auto& [language, error] : cases) {
    runner::InteractiveRunRequest request;
    request.language = language;
    // The name has a valid last component, so the run gets past the name check and as far as
    // looking for the tool.
    request.entry_file_name = "Main.x";
    EXPECT_EQ(failure_of(run_sync(run_interactive(manager, {}, "tools", request, options))), error);
  }
  // The scratch parent is this test's own folder, so zero entries means that both failed runs
  // removed what they had made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path), {}), 0);
}

}  // namespace
}  // namespace tavelorn::terminal
