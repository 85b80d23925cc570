// Tests of waiting for a child on an executor.

#include "process/async.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <tuple>

#include "process/spawn.hpp"
#include "support/coroutines.hpp"

namespace tavelorn::process {
namespace {

using namespace std::chrono_literals;
using testing::run_sync;

// The child sleeps 200 ms, so a 60 ms deadline passes first and a 5 s one leaves ample room for
// its end.
TEST(WaitUntil, ReportsTheEndOrTheDeadlineWithoutBlockingTheExecutor) {
  SpawnOptions options;
  options.program = "sleep";
  options.args = {"0.2"};
  SpawnResult started = spawn(options);
  ASSERT_TRUE(started.spawned);
  auto child = started.spawned->child;

  // Meanwhile a timer on the same executor keeps ticking.
  const auto [early, late, ticks] =
      run_sync([&]() -> asio::awaitable<std::tuple<WaitOutcome, WaitOutcome, int>> {
        const auto executor = co_await asio::this_coro::executor;
        // The detached coroutine is not awaited, so it shares ownership of the counter.
        auto ticks = std::make_shared<int>(0);
        asio::co_spawn(
            executor,
            [ticks]() -> asio::awaitable<void> {
              asio::steady_timer timer(co_await asio::this_coro::executor);
              for (int i = 0; i < 5; ++i) {
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
                ++*ticks;
              }
            },
            asio::detached);
        const WaitOutcome early = co_await wait_until(child, Clock::now() + 60ms);
        // Waits for the same child again: a missed deadline must neither end it nor use up its
        // status.
        const WaitOutcome late = co_await wait_until(child, Clock::now() + 5s);
        co_return std::tuple{early, late, *ticks};
      }());
  // Five ticks of 10 ms need about 50 ms of a free executor, so waits that blocked it would leave
  // the count short.
  EXPECT_EQ(early.kind, WaitOutcome::Kind::deadline);
  EXPECT_EQ(late.kind, WaitOutcome::Kind::ended);
  ASSERT_TRUE(late.status);
  EXPECT_EQ(late.status->run_code(), 0);
  EXPECT_EQ(ticks, 5);
  // The wait that reported the end also collected the child, leaving no zombie process.
  EXPECT_TRUE(child->reaped());
}

}  // namespace
}  // namespace tavelorn::process
