// The runner's commands as the page calls them, through the real dispatcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/dispatch_harness.hpp"
#include "support/processes.hpp"

namespace tavelorn::shell {
namespace {

using namespace std::chrono_literals;
using host::Json;
using testing::DispatchHarness;

// Follows the order in which the object iterates its members, so comparing with a vector checks
// order as well as presence. The expected lists are not alphabetical, so a Json type that sorted
// its keys would fail.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(RunnerCommands, DetectToolchainAnswersTheFiveFieldsInOrder) {
  DispatchHarness harness;
  const auto answer = harness.call("detect_toolchain");
  ASSERT_TRUE(answer.value) << answer.error.value_or("");
  EXPECT_EQ(keys_of(*answer.value),
            (std::vector<std::string>{"python", "python_version", "java", "java_version", "javac"}));
  // Holds only where a Python interpreter is found, since a missing one is answered as null.
  EXPECT_TRUE((*answer.value)["python"].is_string());
}

TEST(RunnerCommands, RunProgramRefusesAnUnreadableRequest) {
  DispatchHarness harness;
  const std::string prefix = "invalid args `request` for command `run_program`: ";
  // Each case pairs the arguments with the text that follows the prefix. The second leaves out
  // stdin too, yet only timeout_ms is reported missing: stdin may be absent but, as the third
  // shows, not null. The whole number 2000.0 is still refused for being a floating point value.
  // The array of three is reported as length 4, which fits stdin at index 3 being passed over and
  // timeout_ms at index 4 being the first element missed.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "command run_program missing required key request"},
      {Json{{"request", {{"language", "python"}, {"entry_file_name", "a.py"}, {"source", ""}}}},
       "missing field `timeout_ms`"},
      {Json{{"request",
             {{"language", "python"},
              {"entry_file_name", "a.py"},
              {"source", ""},
              {"stdin", nullptr},
              {"timeout_ms", 1}}}},
       "invalid type: null, expected a string"},
      {Json{{"request",
             {{"language", "python"}, {"entry_file_name", "a.py"}, {"source", ""}, {"timeout_ms", 2000.0}}}},
       "invalid type: floating point `2000.0`, expected u64"},
      {Json{{"request", Json::array({"python", "a.py", ""})}},
       "invalid length 4, expected struct RunRequest with 5 elements"},
      {Json{{"request", Json::array({"python", "a.py", "", "", 1, 2})}},
       "invalid length 6, expected fewer elements in array"},
      {Json{{"request", "python"}}, "invalid type: string \"python\", expected struct RunRequest"},
  };
  for (const auto& [args, reason] : cases) {
    const auto answer = harness.call("run_program", args);
    EXPECT_EQ(answer.error, prefix + reason) << args.dump();
    EXPECT_FALSE(answer.value);
  }
}

TEST(RunProgramCommand, AnswersARunResultAndLeavesNoRunFolder) {
  DispatchHarness harness;
  // The array form, without stdin being given a meaning of its own.
  const auto answer = harness.call(
      "run_program",
      Json{{"request", Json::array({"python", "main.py", "import os\nprint(os.getcwd())\nprint(input())",
                                    "typed", 20000})}},
      "main", 60s);
  ASSERT_TRUE(answer.value) << answer.error.value_or("");
  const Json& result = *answer.value;
  EXPECT_EQ(keys_of(result),
            (std::vector<std::string>{"kind", "stdout", "stderr", "exit_code", "duration_ms", "message"}));
  EXPECT_EQ(result["kind"], "completed");
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_TRUE(result["message"].is_null());
  EXPECT_TRUE(result["duration_ms"].is_number_unsigned());

  const std::string out = result["stdout"];
  // The program prints its working folder, then the line it read:
  // "/tmp/tavelorn-run-Ab12Cd\ntyped\n" splits into the folder and "\ntyped\n". Without a newline
  // the whole output would be taken, and the next check would fail on an empty rest.
  const std::string folder = out.substr(0, out.find('\n'));
  EXPECT_EQ(out.substr(folder.size()), "\ntyped\n");
  EXPECT_TRUE(std::filesystem::path(folder).filename().string().starts_with("tavelorn-run-")) << folder;
  // Thirteen characters of prefix and six of suffix make a name of 19.
  EXPECT_EQ(std::filesystem::path(folder).filename().string().size(),
            std::string("tavelorn-run-").size() + 6);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(RunProgramCommand, ARunDoesNotWaitForAnotherOne) {
  // The first program runs until the test lets it go, so the second can only answer beside it.
  testing::ScratchFolder scratch;
  const std::filesystem::path go = scratch.path() / "go";
  DispatchHarness harness;
  // Guards long_answer, which the reply may set from a thread other than the test's.
  std::mutex mutex;
  std::optional<host::Answer> long_answer;
  // Goes to the dispatcher directly because harness.call hands back a finished answer, which this
  // program cannot give until the go file exists. The path is dumped as a JSON string so that it
  // lands in the Python source quoted and escaped.
  harness.dispatcher().dispatch(host::Invocation{"run_program",
                                                 Json{{"request",
                                                       {{"language", "python"},
                                                        {"entry_file_name", "slow.py"},
                                                        {"source",
                                                         "import os, time\n"
                                                         "while not os.path.exists(" +
                                                             Json(go.string()).dump() +
                                                             "):\n"
                                                             "    time.sleep(0.02)\n"
                                                             "print('slow')"},
                                                        {"timeout_ms", 60000}}}},
                                                 "main", "", host::Reply([&](host::Answer answer) {
                                                   std::lock_guard lock(mutex);
                                                   long_answer = std::move(answer);
                                                 })});
  const auto quick = harness.call("run_program", Json{{"request",
                                                       {{"language", "python"},
                                                        {"entry_file_name", "quick.py"},
                                                        {"source", "print('quick')"},
                                                        {"timeout_ms", 60000}}}});
  ASSERT_TRUE(quick.value) << quick.error.value_or("");
  EXPECT_EQ((*quick.value)["stdout"], "quick\n");
  {
    // The go file does not exist yet, so an answer here would mean the first run had ended early,
    // and the quick answer would prove nothing.
    std::lock_guard lock(mutex);
    EXPECT_FALSE(long_answer) << "the first run answered before it was let go";
  }

  std::ofstream(go).put('x');
  // Polls for at least 3000 × 20 ms = 60 seconds, as long as the program's own time limit. The
  // lock is released before each sleep so that the reply can store its answer.
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (long_answer) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_TRUE(long_answer);
  EXPECT_EQ(std::get<Json>(*long_answer)["stdout"], "slow\n");
}

}  // namespace
}  // namespace tavelorn::shell
