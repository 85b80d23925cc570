/*
 * Runs the dispatcher through a harness whose call() sends one command by name and returns its
 * answer as a value or an error. The tests that need commands of their own register small ones
 * first: synchronous bodies that share one command thread, bodies that ask for a thread of their
 * own, and coroutine tasks. These bodies write to locals of the test by reference, so a test reads
 * them only after an answer has shown that the writing body is done. Failures are compared by
 * their full text, since that text is what the caller receives.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <thread>

#include "support/dispatch_harness.hpp"

namespace tavelorn::shell {
namespace {

using host::Json;
using testing::DispatchHarness;

TEST(Dispatcher, MatchesNamesExactly) {
  DispatchHarness harness;
  // The first three are one edit away from show_main_window, which the harness does know (the last
  // test calls it), so folding case, trimming or matching a prefix would find a command here. The
  // empty name is quoted like the others, leaving two spaces in a row in the message.
  for (const char* name :
       {"Show_main_window", "show_main_window ", "show_main_windo", "", "plugin:app|version"}) {
    EXPECT_EQ(harness.call(name).error, "Command " + std::string(name) + " not found");
  }
}

TEST(Dispatcher, RunsSynchronousCommandsOneAtATimeInArrivalOrderOffTheCallingThread) {
  DispatchHarness harness;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::mutex mutex;
  harness.dispatcher().add("record", [&](const Call& call) -> Outcome {
    const auto n = call.arg<std::uint32_t>("n");
    // Uneven running times on purpose: bodies run side by side would finish out of order.
    std::this_thread::sleep_for(std::chrono::milliseconds(n % 3));
    // The lock matters only if bodies overlap: the test then fails on the order or the thread
    // count instead of racing on the containers.
    std::lock_guard lock(mutex);
    order.push_back(static_cast<int>(n));
    threads.insert(std::this_thread::get_id());
    return nothing();
  });
  std::vector<std::thread> callers;
  // Calls arrive from one delivering thread, so arrival order is the order of dispatch().
  for (int n = 0; n < 20; ++n) {
    harness.dispatcher().dispatch(
        host::Invocation{"record", Json{{"n", n}}, "main", "", host::Reply([](host::Answer) {})});
  }
  // This call waits for its answer. As the last of 21 in arrival order, its answer means the 20
  // before it, whose replies are discarded, have run too, so the containers can be read without
  // the lock. A body that returns nothing() answers with JSON null.
  EXPECT_EQ(harness.call("record", Json{{"n", 20}}).value, Json(nullptr));
  std::vector<int> expected(21);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(Dispatcher, ReadsArgumentsInOrderAndRunsNoBodyAfterAFailure) {
  DispatchHarness harness;
  int ran = 0;
  harness.dispatcher().add("read_pair", [&](const Call& call) -> Outcome {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    // Counted after both reads, so a failed argument must leave the body before this point for the
    // count to stay 0. An empty object lacks both keys, yet its error names root, the one read
    // first.
    ++ran;
    return Value(Json(root + "/" + relative));
  });
  const struct {
    host::Arguments args;
    std::optional<std::string> error;
  } cases[] = {
      {Json::object(),
       "invalid args `root` for command `read_pair`: command read_pair missing required key root"},
      {Json{{"root", "/r"}},
       "invalid args `relative` for command `read_pair`: command read_pair missing required key relative"},
      {Json{{"root", 5}, {"relative", "x"}},
       "invalid args `root` for command `read_pair`: invalid type: integer `5`, expected a string"},
      {host::Bytes{1, 2},
       "invalid args `root` for command `read_pair`: command read_pair expected a value for key root but the "
       "IPC call "
       "used a bytes payload"},
  };
  for (const auto& c : cases) EXPECT_EQ(harness.call("read_pair", c.args).error, c.error);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(harness.call("read_pair", Json{{"root", "/r"}, {"relative", "a.py"}}).value, Json("/r/a.py"));
}

TEST(Dispatcher, TaskCommandsAnswerOnceWhenTheyEnd) {
  DispatchHarness harness;
  std::atomic<int> running{0};
  // The call is taken by value so that the coroutine's frame owns it across the suspension; a
  // reference could dangle by then.
  harness.dispatcher().add_task("slow", [&](Call call) -> asio::awaitable<Outcome> {
    const auto ms = call.arg<std::uint32_t>("ms");
    ++running;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
    --running;
    co_return Value(Json(ms));
  });
  harness.dispatcher().add_task("boom", [](Call) -> asio::awaitable<Outcome> {
    throw std::runtime_error("the task failed");
    // Never reached, but it makes the lambda a coroutine: without it the exception would leave the
    // call that creates the task, not the running task.
    co_return nothing();
  });
  EXPECT_EQ(harness.call("slow", Json{{"ms", 5}}).value, Json(5));
  EXPECT_EQ(harness.call("slow", Json{{"ms", "x"}}).error,
            "invalid args `ms` for command `slow`: invalid type: string \"x\", expected u32");
  EXPECT_EQ(harness.call("boom").error, "the task failed");
  EXPECT_EQ(running.load(), 0);
}

TEST(Dispatcher, BodiesOnTheirOwnThreadDoNotHoldUpTheCommandThread) {
  DispatchHarness harness;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id waiting_thread;
  std::thread::id command_thread;
  harness.dispatcher().add(
      "waits_outside",
      [&, released](const Call& call) -> Outcome {
        waiting_thread = std::this_thread::get_id();
        if (call.arg<bool>("fail")) throw std::runtime_error("the wait failed");
        released.wait();
        return Value(Json("waited"));
      },
      Runs::own_thread);
  harness.dispatcher().add("quick", [&](const Call&) -> Outcome {
    command_thread = std::this_thread::get_id();
    return Value(Json("quick"));
  });

  // Shared with the reply, which keeps the promise alive until the other thread has answered.
  auto waited = std::make_shared<std::promise<host::Answer>>();
  harness.dispatcher().dispatch(
      host::Invocation{"waits_outside", Json{{"fail", false}}, "main", "",
                       host::Reply([waited](host::Answer answer) { waited->set_value(std::move(answer)); })});
  auto answer = waited->get_future();
  // The command behind it is answered while the first still waits.
  EXPECT_EQ(harness.call("quick").value, Json("quick"));
  // A wait of zero only polls: timeout here shows that the first command is still unanswered after
  // the second one's answer, so the release has to come after this check.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(std::get<Json>(answer.get()), Json("waited"));
  // Each body stores its thread id before it answers, so having both answers makes the ids
  // readable here without a lock.
  EXPECT_NE(waiting_thread, command_thread);
  EXPECT_NE(waiting_thread, std::this_thread::get_id());

  EXPECT_EQ(harness.call("waits_outside", Json{{"fail", true}}).error, "the wait failed");
  EXPECT_EQ(
      harness.call("waits_outside", Json::object()).error,
      "invalid args `fail` for command `waits_outside`: command waits_outside missing required key fail");
}

TEST(Dispatcher, TurnsAnUnexpectedExceptionIntoTheCallsError) {
  DispatchHarness harness;
  // A logic_error is not a runtime_error, so a handler for the latter alone would miss it.
  harness.dispatcher().add("dropped", [](const Call&) -> Outcome { throw std::logic_error("no answer"); });
  EXPECT_EQ(harness.call("dropped").error, "no answer");
}

TEST(ShowMainWindow, NeedsTheCallersWindow) {
  DispatchHarness harness;
  EXPECT_EQ(harness.call("show_main_window", Json{{"background", "#07111f"}}).error,
            "current webview is not a WebviewWindow");
}

}  // namespace
}  // namespace tavelorn::shell
