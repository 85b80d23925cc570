#pragma once

// Output on its way to the page, counted by the one who produces it, so that a producer can wait
// while too much of its output is still queued (back-pressure) instead of filling memory.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace tavelorn::common {

// Kept by every copy of an event while the event is on its way to the page: a transport keeps a
// copy until it has handed the event over (or dropped it). What it counts is let go with the last
// copy. An empty hold counts nothing.
using Hold = std::shared_ptr<const void>;

class Backlog {
 public:
  // `taken` is called each time the count falls from above `limit` to `limit` or below, on the
  // thread that let go of the last copy of a hold; it must not block.
  static std::shared_ptr<Backlog> create(std::size_t limit, std::function<void()> taken);

  // Counts `bytes` as waiting until the last copy of the returned hold is gone.
  Hold hold(std::size_t bytes);

  std::size_t waiting() const { return waiting_.load(std::memory_order_acquire); }
  std::size_t limit() const { return limit_; }
  // Whether more than the limit waits: the producer should wait for `taken`.
  bool full() const { return waiting() > limit_; }

 private:
  Backlog(std::size_t limit, std::function<void()> taken) : limit_(limit), taken_(std::move(taken)) {}
  void release(std::size_t bytes);

  struct Counted;

  const std::size_t limit_;
  const std::function<void()> taken_;
  std::atomic<std::size_t> waiting_{0};
  std::weak_ptr<Backlog> self_;
};

}  // namespace tavelorn::common
