/*
 * Tests a counter of held bytes with a limit: a hold raises waiting(), the end of its last copy
 * lowers it, and a callback runs when the count falls back from above the limit.
 */
#include "common/backlog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavelorn::common {
namespace {

TEST(Backlog, CountsBytesUntilTheLastCopyOfTheirHoldIsGone) {
  int taken = 0;
  const auto backlog = Backlog::create(10, [&taken] { ++taken; });
  Hold first = backlog->hold(6);
  Hold copy = first;  // a second transport keeps the same event
  Hold second = backlog->hold(6);
  EXPECT_EQ(backlog->waiting(), 12u);
  EXPECT_TRUE(backlog->full());

  first.reset();
  EXPECT_EQ(backlog->waiting(), 12u) << "a copy still holds the event";
  EXPECT_EQ(taken, 0);
  copy.reset();
  EXPECT_EQ(backlog->waiting(), 6u);
  EXPECT_FALSE(backlog->full());
  EXPECT_EQ(taken, 1) << "told once, when the count fell to the limit";
  second.reset();
  EXPECT_EQ(backlog->waiting(), 0u);
  EXPECT_EQ(taken, 1) << "not told again below the limit";
}

TEST(Backlog, TellsOnceForEachFallFromAboveTheLimit) {
  int taken = 0;
  const auto backlog = Backlog::create(4, [&taken] { ++taken; });
  for (int round = 1; round <= 3; ++round) {
    std::vector<Hold> holds;
    // Five bytes against a limit of 4: clearing goes 5, 4, 3, 2, 1, 0, and only the step from 5 to
    // 4 tells.
    for (int i = 0; i < 5; ++i) holds.push_back(backlog->hold(1));
    EXPECT_TRUE(backlog->full());
    holds.clear();
    EXPECT_EQ(taken, round);
  }
}

TEST(Backlog, HoldsMayGoOnAnyThread) {
  std::atomic<int> taken{0};
  const auto backlog = Backlog::create(1000, [&taken] { ++taken; });
  std::vector<Hold> holds;
  for (int i = 0; i < 4000; ++i) holds.push_back(backlog->hold(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread gets copies of its own 1000 holds, so timing decides whether it or holds.clear()
    // drops the last one; the count still falls to 1000 just once on its way from 4000 to 0.
    std::vector<Hold> share(holds.begin() + t * 1000, holds.begin() + (t + 1) * 1000);
    threads.emplace_back([share = std::move(share)]() mutable { share.clear(); });
  }
  holds.clear();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(backlog->waiting(), 0u);
  EXPECT_EQ(taken, 1);
}

}  // namespace
}  // namespace tavelorn::common
