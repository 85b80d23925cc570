/*
 * Checks that an async lock hands its permit to waiting coroutines in the order they asked, skips
 * waiters that are destroyed, and wakes a waiter whose context runs on another thread. The
 * queueing tests take the permit with try_lock first, so that coroutines spawned afterwards must
 * wait, then release it and look at who got it. Contexts are stepped by hand, except in the last
 * test, which gives one its own thread.
 */
#include "completions/fifo_lock.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace tavelorn::completions {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> take_and_record(AsyncFifoLock& lock, std::vector<int>& order, int id) {
  AsyncFifoLock::Guard guard = co_await lock.lock();
  order.push_back(id);
  // Hold it across a suspension, so that the others really queue.
  asio::steady_timer pause(co_await asio::this_coro::executor, 1ms);
  co_await pause.async_wait(asio::use_awaitable);
}

TEST(AsyncFifoLock, ServesWaitersInTheOrderTheyAsked) {
  asio::io_context context;
  AsyncFifoLock lock;
  std::vector<int> order;
  AsyncFifoLock::Guard held = lock.try_lock();
  ASSERT_TRUE(held);
  for (int id = 0; id < 6; ++id) asio::co_spawn(context, take_and_record(lock, order, id), asio::detached);
  context.run_for(20ms);
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(lock.try_lock()) << "the permit is held";

  held.unlock();
  // While the permit travels to the first waiter, nobody may take it past the queue.
  EXPECT_FALSE(lock.try_lock());
  // If run_for ended because the context ran out of work, the context is stopped, and run() would
  // return at once without this call.
  context.restart();
  context.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(lock.try_lock()) << "free again once everyone is done";
}

TEST(AsyncFifoLock, TryLockTakesOnlyAFreePermit) {
  AsyncFifoLock lock;
  {
    AsyncFifoLock::Guard first = lock.try_lock();
    EXPECT_TRUE(first.owns_lock());
    EXPECT_FALSE(lock.try_lock().owns_lock());
    AsyncFifoLock::Guard moved = std::move(first);
    // Moving empties the source guard; if both still owned the permit, the end of this block would
    // release it twice.
    EXPECT_FALSE(first.owns_lock());
    EXPECT_TRUE(moved.owns_lock());
    EXPECT_FALSE(lock.try_lock().owns_lock());
  }
  EXPECT_TRUE(lock.try_lock().owns_lock());
}

TEST(AsyncFifoLock, AWaiterThatGoesAwayGivesUpItsPlace) {
  // Declared before the context, so it outlives the waiting coroutine, which refers to it and is
  // destroyed inside the block.
  AsyncFifoLock lock;
  std::vector<int> order;
  AsyncFifoLock::Guard held = lock.try_lock();
  {
    // Its coroutine is destroyed with the context, still waiting.
    asio::io_context doomed;
    asio::co_spawn(doomed, take_and_record(lock, order, 1), asio::detached);
    doomed.run_for(10ms);
  }
  held.unlock();
  EXPECT_TRUE(lock.try_lock()) << "nobody is left to hand the permit to";
  EXPECT_TRUE(order.empty());
}

TEST(AsyncFifoLock, APermitGivenToAWaiterThatGoesAwayIsPassedOn) {
  AsyncFifoLock lock;
  std::vector<int> order;
  asio::io_context survivor;
  AsyncFifoLock::Guard held = lock.try_lock();
  {
    asio::io_context doomed;
    asio::co_spawn(doomed, take_and_record(lock, order, 1), asio::detached);
    doomed.run_for(10ms);
    asio::co_spawn(survivor, take_and_record(lock, order, 2), asio::detached);
    survivor.run_for(10ms);
    // The permit goes to waiter 1, whose context never runs again.
    held.unlock();
  }
  // Leaving the block destroyed waiter 1 with the permit already on its way to it, so the permit
  // has to move on to waiter 2, queued on this context.
  survivor.restart();
  survivor.run();
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_TRUE(lock.try_lock());
}

TEST(AsyncFifoLock, ReleaseOnAnotherThreadWakesTheWaiter) {
  asio::io_context context;
  // Keeps run() from returning before the coroutine is spawned.
  auto work = asio::make_work_guard(context);
  std::thread runtime([&] { context.run(); });
  AsyncFifoLock lock;
  AsyncFifoLock::Guard held = lock.try_lock();
  std::promise<void> acquired;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        AsyncFifoLock::Guard guard = co_await lock.lock();
        acquired.set_value();
      },
      asio::detached);
  auto done = acquired.get_future();
  EXPECT_EQ(done.wait_for(30ms), std::future_status::timeout);
  held.unlock();  // on this thread, as the window's close hook does
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  // Without this reset run() would never return, and the join below would hang.
  work.reset();
  runtime.join();
}

}  // namespace
}  // namespace tavelorn::completions
