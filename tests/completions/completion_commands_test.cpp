#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "completions/support.hpp"
#include "support/dispatch_harness.hpp"

namespace tavelorn::completions {
namespace {

using host::Json;
using testing::DispatchHarness;
using testing::ScratchFolder;

// The tests with the real helper need an interpreter at exactly this path; PATH is not searched
// for it.
constexpr const char* kPython = "/usr/bin/python3";

// `python` is Json rather than a string so that a test can pass null as well as a path. Both
// workspace keys are null, so tests that need a workspace overwrite them.
Json request_object(std::string source, std::uint32_t line, std::uint32_t column, Json python) {
  return Json{{"source", std::move(source)},
              {"line", line},
              {"column", column},
              {"fileName", "main.py"},
              {"pythonPath", std::move(python)},
              {"workspaceRoot", nullptr},
              {"relativePath", nullptr}};
}

class CompletionCommand : public ::testing::Test {
 protected:
  // Without a workspace, the path sent to the helper lies under this private folder, so it has to
  // be in place before a harness runs the command.
  void SetUp() override { testing::private_runtime_dir(); }
};

TEST_F(CompletionCommand, RefusesAnUnreadableRequestBeforeDoingAnything) {
  DispatchHarness harness;
  // Each case goes through the same prefix, so the table below holds only the part that differs.
  const std::string prefix = "invalid args `request` for command `python_completions`: ";
  const Json complete = request_object("x", 1, 1, nullptr);
  // Works on a copy: `complete` stays whole for the cases that follow.
  auto without = [&](const char* key) {
    Json request = complete;
    request.erase(key);
    return request;
  };
  auto with = [&](const char* key, Json value) {
    Json request = complete;
    request[key] = std::move(value);
    return request;
  };
  // A key that differs only in case is not the field.
  auto renamed = [&](const char* key, const char* to) {
    Json request = without(key);
    // The value comes from `complete` because `request` has just lost that key.
    request[to] = complete[key];
    return request;
  };
  // Each row breaks one thing in an otherwise good request. 4294967296 is one more than the
  // largest u32, 4294967295, and 3.0 is refused although it is whole, because JSON keeps it as a
  // floating point number. The array form needs exactly 7 elements, so both 6 and 8 fail, with
  // different messages.
  const struct {
    host::Arguments args;
    std::string reason;
  } cases[] = {
      {Json::object(), "command python_completions missing required key request"},
      {Json{{"request", "x"}}, "invalid type: string \"x\", expected struct PythonCompletionRequest"},
      {Json{{"request", without("fileName")}}, "missing field `fileName`"},
      {Json{{"request", with("fileName", nullptr)}}, "invalid type: null, expected a string"},
      {Json{{"request", with("line", -1)}}, "invalid value: integer `-1`, expected u32"},
      {Json{{"request", with("line", 4294967296)}}, "invalid value: integer `4294967296`, expected u32"},
      {Json{{"request", with("line", 3.0)}}, "invalid type: floating point `3.0`, expected u32"},
      {Json{{"request", renamed("source", "Source")}}, "missing field `source`"},
      {Json{{"request", Json::array({"x", 1, 1, "main.py", nullptr, nullptr})}},
       "invalid length 6, expected struct PythonCompletionRequest with 7 elements"},
      {Json{{"request", Json::array({"x", 1, 1, "main.py", nullptr, nullptr, nullptr, 1})}},
       "invalid length 8, expected fewer elements in array"},
      {host::Bytes{1},
       "command python_completions expected a value for key request but the IPC call used a bytes "
       "payload"},
  };
  for (const auto& c : cases) EXPECT_EQ(harness.call("python_completions", c.args).error, prefix + c.reason);
  EXPECT_EQ(harness.state().completions->idle_helper_pid(), std::nullopt);
}

TEST_F(CompletionCommand, FailsWithoutAnInterpreter) {
  DispatchHarness harness;
  Json with_null = request_object("x", 1, 1, nullptr);
  Json left_out = with_null;
  left_out.erase("pythonPath");
  // A null `pythonPath` and a missing one must read the same, unlike `fileName`, where a missing
  // key and a null give two different errors.
  for (const Json& request : {with_null, left_out}) {
    EXPECT_EQ(harness.call("python_completions", Json{{"request", request}}).error,
              "Python was not found on this computer.");
  }
}

// The array carries the fields by position: source, line, column, fileName, pythonPath,
// workspaceRoot, relativePath.
TEST_F(CompletionCommand, AnswersTheHelpersReplyWithItsKeysInOrder) {
  ScratchFolder folder;
  const std::string python = testing::fake_python(folder, "python", testing::echo_body());
  DispatchHarness harness;
  // The array form of the request, as the page may send it.
  const auto answer = harness.call(
      "python_completions",
      Json{{"request", Json::array({"caf\xc3\xa9", 1, 5, "main.py", python, nullptr, nullptr})}});
  ASSERT_TRUE(answer.value) << answer.error.value_or("");
  const int pid = testing::started_pids(folder).at(0);
  EXPECT_EQ(answer.value->dump(),
            "{\"engine\":\"fake\",\"items\":[{\"label\":\"caf\xc3\xa9\",\"insertText\":\"caf\xc3\xa9\","
            "\"detail\":\"" +
                std::to_string(pid) + "\",\"kind\":\"k\"}]}");
}

TEST_F(CompletionCommand, CompletesWithTheRealHelperAndEndsItWhenTheWindowCloses) {
  DispatchHarness harness;
  // Lines count from 1, and column 10 is the length of "os.path.jo", so the cursor stands after
  // its last character.
  const auto answer = harness.call(
      "python_completions", Json{{"request", request_object("import os\nos.path.jo", 2, 10, kPython)}});
  ASSERT_TRUE(answer.value) << answer.error.value_or("");
  // jedi, or inspection while jedi still reads the standard library on a very busy computer.
  EXPECT_THAT((*answer.value)["engine"].get<std::string>(), ::testing::AnyOf("jedi", "introspect"));
  bool join = false;
  for (const auto& item : (*answer.value)["items"]) join = join || item["label"] == "join";
  EXPECT_TRUE(join) << answer.value->dump();

  // Read before the shutdown, which empties the slot; the pid is needed afterwards to see that
  // process go and to tell the next helper from it.
  const auto pid = harness.state().completions->idle_helper_pid();
  ASSERT_TRUE(pid);
  // The close hook runs on the main thread while the runtime thread owns the helper's pipes.
  harness.state().completions->shutdown_completion_engine();
  EXPECT_EQ(harness.state().completions->idle_helper_pid(), std::nullopt);
  EXPECT_TRUE(testing::eventually_gone(*pid));

  const auto again = harness.call("python_completions",
                                  Json{{"request", request_object("import sys\nsys.pa", 2, 6, kPython)}});
  ASSERT_TRUE(again.value) << again.error.value_or("");
  EXPECT_NE(harness.state().completions->idle_helper_pid(), pid) << "a new helper after the old one ended";
}

// Debian's Python, and the one that "python3" starts from PATH when that is another with jedi (a version
// manager's, say).
std::vector<std::string> interpreters_with_jedi() {
  std::vector<std::string> found = {kPython};
  // The script prints its path only if `import jedi` succeeds; otherwise Python exits with an
  // error and nothing is added.
  if (FILE* out = ::popen("python3 -c 'import sys, jedi; print(sys.executable)' 2>/dev/null", "r")) {
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    // `pclose` must run whether or not a line was read, so it stands first in the condition. It
    // also gives the exit status, and a path counts only with status 0.
    if (::pclose(out) == 0 && read) {
      std::string path(line);
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      // Both sides are resolved through symbolic links, so a `python3` that leads to the same
      // binary is not tested twice.
      if (!path.empty() && std::filesystem::canonical(path) != std::filesystem::canonical(kPython)) {
        found.push_back(path);
      }
    }
  }
  return found;
}

TEST_F(CompletionCommand, TheFirstCompletionOfANewProfileOffersTheLibrarysNamesOnABusyComputer) {
  for (const std::string& python : interpreters_with_jedi()) {
    // jedi's cache of the standard library lives under the profile's cache folder: a new one is empty.
    ScratchFolder cache;
    // Set before the harness exists, so that a helper started by it inherits the variable. The
    // locals are destroyed in reverse order: the harness goes first, the cache folder last.
    testing::ScopedVariable cache_home("XDG_CACHE_HOME", cache.str());
    testing::BusyLoops busy;
    DispatchHarness harness;
    const auto answer = harness.call("python_completions",
                                     Json{{"request", request_object("import os\nos.pa", 2, 5, python)}},
                                     "main", std::chrono::seconds(60));
    ASSERT_TRUE(answer.value) << python << ": " << answer.error.value_or("");
    EXPECT_THAT((*answer.value)["engine"].get<std::string>(), ::testing::AnyOf("jedi", "introspect"))
        << python;
    bool path = false;
    for (const auto& item : (*answer.value)["items"]) path = path || item["label"] == "path";
    EXPECT_TRUE(path) << python << ": " << answer.value->dump();
  }
}

TEST_F(CompletionCommand, ReportsStartFailuresUnchanged) {
  ScratchFolder folder;
  DispatchHarness harness;
  // The file "nope" was never written, so starting it fails with error 2, and the system's text
  // must reach the caller as it is.
  EXPECT_EQ(
      harness.call("python_completions", Json{{"request", request_object("x", 1, 1, folder.file("nope"))}})
          .error,
      "cannot start completions: No such file or directory (os error 2)");
  // The interpreter here is a real one, so the only thing left to refuse is the relative path,
  // whose ".." climbs out of the workspace.
  Json outside = request_object("x", 1, 1, kPython);
  outside["workspaceRoot"] = folder.str();
  outside["relativePath"] = "../a.py";
  EXPECT_EQ(harness.call("python_completions", Json{{"request", outside}}).error,
            "path leaves the assigned folder");
}

}  // namespace
}  // namespace tavelorn::completions
