#include "completions/completion_engine.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>

#include "completions/support.hpp"

namespace tavelorn::completions {
namespace {

using namespace std::chrono_literals;
using testing::ScratchFolder;

// A stand-in whose n-th start (1, 2, ...) runs the n-th of `bodies` (the last one for later starts).
std::string counting_python(const ScratchFolder& folder, const std::string& name,
                            const std::vector<std::string>& bodies) {
  // The count is kept in a file because each start is a new process with no memory of the last. A
  // missing file reads as 0, so the first start gets n=1.
  std::string script =
      "n=$(cat \"$DIR/count\" 2>/dev/null || echo 0)\nn=$((n+1))\necho $n > \"$DIR/count\"\ncase $n in\n";
  // Stops one short of the end, since the last body becomes the `*` branch. Two bodies give "1)
  // first" and "*) second", so starts 2, 3 and later all run the second. `bodies` must not be
  // empty, because `back()` is called on it.
  for (std::size_t i = 0; i + 1 < bodies.size(); ++i) {
    script += "  " + std::to_string(i + 1) + ")\n" + bodies[i] + "\n  ;;\n";
  }
  script += "  *)\n" + bodies.back() + "\n  ;;\nesac\n";
  return testing::fake_python(folder, name, script);
}

// The start succeeds, as the ready line arrives, but the process is gone before it can answer a
// request.
const std::string kReadyThenExit = "echo ready\nexit 0";
// Three seconds is well past the 300 ms reply limit of the tests that use it, so the reply always
// comes too late.
const std::string kSlowReplies = testing::echo_body("  sleep 3\n");

class Engine : public ::testing::Test {
 protected:
  using Answer = std::optional<common::Result<PythonCompletionResponse>>;

  void SetUp() override { testing::private_runtime_dir(); }

  // The first timing limits the wait for the ready line, the second the exchange of one request. A
  // call replaces the engine there was, and its helper with it.
  void make_engine(EngineTimings timings) { engine_ = std::make_unique<CompletionEngine>(timings); }

  // Made on first use, so that a test can choose its own timings beforehand; otherwise a helper
  // has 5 seconds to start and 2 to reply.
  CompletionEngine& engine() {
    if (!engine_) make_engine({5s, 2s});
    return *engine_;
  }

  PythonCompletionRequest request(std::string source, std::optional<std::string> python) const {
    PythonCompletionRequest request;
    request.source = std::move(source);
    request.line = 1;
    // Measured on `request.source`, since the parameter has been moved from by now. "r0" gives
    // column 2, the end of the text.
    request.column = static_cast<std::uint32_t>(request.source.size());
    request.file_name = "main.py";
    request.python_path = std::move(python);
    return request;
  }

  // Starts the request on the context; its answer lands in the returned slot.
  std::shared_ptr<Answer> start(PythonCompletionRequest request,
                                std::vector<std::string>* finished = nullptr) {
    // Copied before the request is moved into the engine, because `finished` records it once the
    // answer is there.
    const std::string source = request.source;
    return testing::spawn_into(context_,
                               recorded(engine().python_completions(std::move(request)), finished, source));
  }

  // The strings are taken by value so that they live in the coroutine's frame across the wait.
  // `finished` is only a pointer, so its vector must outlive the run. Entries are added as answers
  // arrive, which gives the order of finishing, not of starting.
  static asio::awaitable<common::Result<PythonCompletionResponse>> recorded(
      asio::awaitable<common::Result<PythonCompletionResponse>> work, std::vector<std::string>* finished,
      std::string source) {
    auto result = co_await std::move(work);
    if (finished) finished->push_back(source);
    co_return result;
  }

  void run() {
    // A context that ran out of work stays stopped, and a second `run()` would return at once
    // without this.
    context_.restart();
    context_.run();
  }

  common::Result<PythonCompletionResponse> complete(PythonCompletionRequest request) {
    auto answer = start(std::move(request));
    run();
    // The first star opens the shared slot, the second the optional in it. The optional is filled
    // because `run()` returns only once the request has finished.
    return std::move(**answer);
  }

  // The label of the one item of a stand-in's reply, and the pid it gave as detail.
  static std::pair<std::string, int> answered(const common::Result<PythonCompletionResponse>& result) {
    // An error or an unexpected number of items comes back as a label with pid 0, so a failed
    // comparison prints what went wrong instead of reading an item that isn't there.
    if (!result.ok()) return {"error: " + result.error(), 0};
    if (result->items.size() != 1) return {"engine " + result->engine, 0};
    return {result->items[0].label, std::stoi(result->items[0].detail)};
  }

  std::optional<pid_t> idle_pid() { return engine().idle_helper_pid(); }

  // The descriptors open once the context's own are in place.
  std::size_t descriptors_at_rest() {
    // One short wait makes the context open what it needs for timers, so that those descriptors
    // are in the count before any helper starts and don't look like leaked pipes later.
    asio::steady_timer tick(context_, 1ms);
    tick.async_wait([](asio::error_code) {});
    run();
    return testing::open_descriptor_count();
  }

  // Members are destroyed in reverse order, so the engine goes first, while the context and the
  // folder still exist.
  asio::io_context context_;
  ScratchFolder folder_;
  std::unique_ptr<CompletionEngine> engine_;
};

TEST_F(Engine, ServesRequestsInArrivalOrderFromOneHelper) {
  const std::string python = testing::fake_python(folder_, "python", testing::echo_body());
  std::vector<std::shared_ptr<Answer>> answers;
  // All six are started before the context runs, so they wait for the same helper together and the
  // order of arrival is what decides.
  for (int i = 0; i < 6; ++i) answers.push_back(start(request("r" + std::to_string(i), python)));
  run();

  const auto pids = testing::started_pids(folder_);
  ASSERT_EQ(pids.size(), 1u) << "one helper serves them all";
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(*answers[i]);
    EXPECT_EQ(answered(**answers[i]), std::make_pair("r" + std::to_string(i), pids[0]))
        << "each reply is read by the request that sent it";
  }
  const auto lines = testing::read_lines(folder_.file("requests.log"));
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    // The log shows the requests as the helper got them. Without a workspace, the path is the bare
    // file name under the private runtime folder.
    EXPECT_EQ(lines[i],
              "{\"column\":2,\"line\":1,\"path\":\"" + testing::private_runtime_dir().folder().str() +
                  "/tavelorn/tavelorn-completions/main.py\",\"source\":\"r" + std::to_string(i) + "\"}");
  }
  EXPECT_EQ(idle_pid(), pids[0]);
}

TEST_F(Engine, ReplacesTheHelperOnlyForAnotherInterpreterOrFolder) {
  const std::string first = testing::fake_python(folder_, "first", testing::echo_body());
  const std::string second = testing::fake_python(folder_, "second", testing::echo_body());
  ScratchFolder workspace;
  auto in_workspace = [&](std::string source, std::string python) {
    PythonCompletionRequest r = request(std::move(source), std::move(python));
    r.workspace_root = workspace.str();
    r.relative_path = "pkg/a.py";
    return r;
  };

  const auto a = answered(complete(request("a", first)));
  EXPECT_EQ(answered(complete(request("b", first))).second, a.second) << "same interpreter, same helper";
  const auto c = answered(complete(request("c", second)));
  EXPECT_NE(c.second, a.second);
  EXPECT_TRUE(testing::process_gone(a.second)) << "the replaced helper is ended";
  std::filesystem::create_directories(workspace.path() / "pkg");
  // The interpreter is the same as for "c", so only the change of folder can be the reason for a
  // new helper.
  const auto d = answered(complete(in_workspace("d", second)));
  EXPECT_EQ(d.first, "d");
  EXPECT_NE(d.second, c.second) << "another work folder";
  EXPECT_EQ(answered(complete(in_workspace("e", second))).second, d.second);

  // The workspace's own interpreter wins over the page's.
  const std::string venv = testing::fake_python(workspace, ".venv/bin/python", testing::echo_body());
  (void)venv;
  // The request still names `second`, yet the process must be the one from the workspace's
  // `.venv`, which writes its pid there.
  const auto f = answered(complete(in_workspace("f", second)));
  EXPECT_NE(f.second, d.second);
  EXPECT_EQ(testing::started_pids(workspace), std::vector<int>{f.second});
  // Six requests, but only "a", "c" and "d" started a helper from this folder: "b" and "e" reused
  // one, and "f" ran in the workspace.
  EXPECT_EQ(testing::started_pids(folder_).size(), 3u);
}

// A jedi whose first completion in a process takes 4 seconds and every later one none, as the real one's
// does where its cache of the standard library is cold (a new profile, a busy computer).
constexpr const char* kColdJedi = R"py(import time
_cold = [True]
class _Completion:
    name = "path"
    type = "module"
    description = "module path"
class Script:
    def __init__(self, code="", path=None):
        pass
    def complete(self, line=None, column=None):
        if _cold[0]:
            _cold[0] = False
            time.sleep(4)
        return [_Completion()]
)py";

TEST_F(Engine, TheFirstRequestIsAnsweredInTimeWhenTheLibrarysFirstCompletionIsSlow) {
  ScratchFolder library;
  library.write("jedi.py", kColdJedi);
  // Python searches PYTHONPATH before its installed packages, so the helper imports this `jedi`
  // and not the real one.
  testing::ScopedVariable path("PYTHONPATH", library.str());
  // The 4 second first completion fits in the 20 seconds for the start but not in the 2 seconds
  // for a reply, so the test passes only if it is spent before the ready line.
  make_engine({20s, 2s});
  const auto first = complete(request("os.pa", "/usr/bin/python3"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->engine, "jedi")
      << "the slow first completion comes before the ready line, not in the exchange";
  EXPECT_EQ(first.value(), (PythonCompletionResponse{"jedi", {{"path", "path", "module path", "module"}}}));
  const auto helper = idle_pid();
  ASSERT_TRUE(helper);
  EXPECT_EQ(complete(request("os.pa", "/usr/bin/python3")).value().engine, "jedi");
  EXPECT_EQ(idle_pid(), helper);
}

TEST_F(Engine, ALateReplyNeverAnswersTheNextRequest) {
  make_engine({5s, 300ms});
  const std::string python = counting_python(folder_, "python", {kSlowReplies, testing::echo_body()});
  // Running out of time is not an error to the caller: the result is ok and holds the unavailable
  // response.
  EXPECT_EQ(complete(request("first", python)).value(), unavailable_response());
  EXPECT_EQ(idle_pid(), std::nullopt) << "the helper that ran out of time is ended";
  const auto pids = testing::started_pids(folder_);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(testing::is_our_zombie_or_running(pids[0]));

  const auto next = answered(complete(request("second", python)));
  const auto all = testing::started_pids(folder_);
  ASSERT_EQ(all.size(), 2u);
  // Had the first helper been kept, its late reply would have been read here with the label
  // "first".
  EXPECT_EQ(next, std::make_pair(std::string("second"), all[1]));
}

TEST_F(Engine, AHelperThatStoppedIsReplacedAndTheRequestSentAgain) {
  // One that exits right after its ready line, and one that is killed between requests.
  const std::string python = counting_python(folder_, "python", {kReadyThenExit, testing::echo_body()});
  const auto first = answered(complete(request("first", python)));
  auto pids = testing::started_pids(folder_);
  // One request, two starts: the first helper exited without answering, and the same request went
  // to a second one.
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(first, std::make_pair(std::string("first"), pids[1]));
  EXPECT_EQ(idle_pid(), pids[1]);

  ::kill(pids[1], SIGKILL);
  const auto second = answered(complete(request("second", python)));
  pids = testing::started_pids(folder_);
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(second, std::make_pair(std::string("second"), pids[2]));
  EXPECT_EQ(idle_pid(), pids[2]);
  // Neither may be left as a zombie: the engine has to collect the exit status of helpers that
  // died by themselves, too.
  for (const int pid : {pids[0], pids[1]}) EXPECT_FALSE(testing::is_our_zombie_or_running(pid));
}

TEST_F(Engine, ARetryThatRunsOutOfTimeEndsTheFreshHelperToo) {
  make_engine({5s, 300ms});
  const std::size_t descriptors = descriptors_at_rest();
  const std::string python =
      counting_python(folder_, "python", {kReadyThenExit, kSlowReplies, testing::echo_body()});
  // The first helper exits, and the second, started for the retry, sleeps past the 300 ms. The
  // request then gives up: two starts, not three.
  EXPECT_EQ(complete(request("first", python)).value(), unavailable_response());
  EXPECT_EQ(idle_pid(), std::nullopt);
  auto pids = testing::started_pids(folder_);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(testing::process_gone(pids[1]));

  const auto next = answered(complete(request("second", python)));
  pids = testing::started_pids(folder_);
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(next, std::make_pair(std::string("second"), pids[2]));

  engine_.reset();
  // Lets the work that is left after the engine's end finish, so that the descriptors are counted
  // at rest.
  run();
  EXPECT_EQ(testing::open_descriptor_count(), descriptors) << "every helper's pipes are closed";
  for (const int pid : pids) EXPECT_FALSE(testing::is_our_zombie_or_running(pid)) << pid;
}

TEST_F(Engine, ARetryWhoseHelperCannotStartFailsWithTheStartMessage) {
  // The second start exits without a ready line, so the retry fails as a start and the caller gets
  // that message, not the unavailable response.
  const std::string python = counting_python(folder_, "python", {kReadyThenExit, "exit 1"});
  EXPECT_EQ(complete(request("first", python)).error(), "the completion helper stopped before it started");
  EXPECT_EQ(idle_pid(), std::nullopt);
  EXPECT_EQ(testing::started_pids(folder_).size(), 2u);
}

TEST_F(Engine, AnUnreadableReplyFailsAndEndsTheHelper) {
  // "hello" is written ahead of the JSON reply, so the engine reads it as the reply and fails at
  // its first character.
  const std::string noisy = testing::echo_body("  echo hello\n");
  const std::string python = counting_python(folder_, "python", {noisy, testing::echo_body()});
  EXPECT_EQ(complete(request("first", python)).error(),
            "invalid completion result: expected value at line 1 column 1");
  EXPECT_EQ(idle_pid(), std::nullopt) << "its real reply is still on the way";
  const auto next = answered(complete(request("second", python)));
  const auto pids = testing::started_pids(folder_);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(next, std::make_pair(std::string("second"), pids[1]));
}

TEST_F(Engine, TheHelpersErrorReplyIsAnAnswer) {
  const std::string python =
      testing::fake_python(folder_, "python",
                           "echo ready\nwhile IFS= read -r line; do echo '{\"engine\": \"error\", \"items\": "
                           "[], \"error\": \"boom\"}'; "
                           "done\n");
  const auto first = complete(request("x", python));
  ASSERT_TRUE(first.ok()) << first.error();
  // A reply whose engine is "error" is still a well-formed line, so it counts as an answer. The
  // response keeps the engine and the items, and the text "boom" is not in it.
  EXPECT_EQ(first.value(), (PythonCompletionResponse{"error", {}}));
  EXPECT_EQ(idle_pid(), testing::started_pids(folder_).at(0)) << "the helper is kept";
}

TEST_F(Engine, AFailedStartFailsTheRequestAndLeavesTheSlotEmpty) {
  make_engine({200ms, 1s});
  EXPECT_EQ(complete(request("x", folder_.file("missing"))).error(),
            "cannot start completions: No such file or directory (os error 2)");
  // `exec` makes the sleep take over the script's own pid, so ending the recorded pid ends the
  // sleep as well. It never prints a ready line, and the 200 ms for the start run out.
  const std::string sleeper = testing::fake_python(folder_, "python", "exec sleep 30\n");
  EXPECT_EQ(complete(request("x", sleeper)).error(), "the completion helper did not start in time");
  EXPECT_EQ(idle_pid(), std::nullopt);
  EXPECT_FALSE(testing::is_our_zombie_or_running(testing::started_pids(folder_).at(0)));
}

TEST_F(Engine, WithoutAnInterpreterFailsWithoutWaitingForTheLock) {
  const std::string python = testing::fake_python(folder_, "python", testing::echo_body("  sleep 0.5\n"));
  std::vector<std::string> finished;
  auto slow = start(request("slow", python), &finished);
  auto none = start(request("none", std::nullopt), &finished);
  run();
  // "slow" was started first and holds the lock for at least half a second. "none" can finish
  // before it only if the missing interpreter is noticed without taking the lock.
  EXPECT_EQ(finished, (std::vector<std::string>{"none", "slow"}));
  EXPECT_EQ((*none)->error(), "Python was not found on this computer.");
  EXPECT_TRUE((*slow)->ok());
  EXPECT_FALSE(complete(request("x", std::nullopt)).ok());
  EXPECT_TRUE(idle_pid()) << "the running helper is left alone";
}

TEST_F(Engine, ShutdownLeavesABusyHelperAndEndsAnIdleOne) {
  const std::string python = testing::fake_python(folder_, "python", testing::echo_body("  sleep 0.5\n"));
  auto answer = start(request("busy", python));
  asio::co_spawn(
      context_,
      [this]() -> asio::awaitable<void> {
        // 150 ms is meant to fall inside the helper's half second of sleep, while the request is
        // still being served.
        asio::steady_timer pause(co_await asio::this_coro::executor, 150ms);
        co_await pause.async_wait(asio::use_awaitable);
        engine().shutdown_completion_engine();  // the request holds the lock: nothing happens
      },
      asio::detached);
  run();
  ASSERT_TRUE(*answer);
  const auto pids = testing::started_pids(folder_);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(answered(**answer), std::make_pair(std::string("busy"), pids[0]));
  EXPECT_EQ(idle_pid(), pids[0]) << "the busy helper kept running";

  engine().shutdown_completion_engine();
  // The slot is empty as soon as the shutdown returns, even before the context runs again.
  EXPECT_EQ(idle_pid(), std::nullopt);
  run();  // the reaper
  EXPECT_FALSE(testing::is_our_zombie_or_running(pids[0]));
  EXPECT_TRUE(testing::process_gone(pids[0]));
  engine().shutdown_completion_engine();  // nothing left to end
}

TEST_F(Engine, DroppingTheEngineEndsItsHelper) {
  const std::string python = testing::fake_python(folder_, "python", testing::echo_body());
  ASSERT_TRUE(complete(request("x", python)).ok());
  const int pid = testing::started_pids(folder_).at(0);
  engine_.reset();
  // The context has not run since the reset, so the engine's destructor itself must end the helper
  // and collect its exit status.
  EXPECT_FALSE(testing::is_our_zombie_or_running(pid));
}

}  // namespace
}  // namespace tavelorn::completions
