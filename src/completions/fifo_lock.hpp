#pragma once

// An asynchronous lock with one permit whose waiters are served in the order they asked.
//
// lock() suspends the calling coroutine (never its thread) until the permit is its own; when the
// holder releases, the permit goes straight to the longest waiter, so a later arrival can never
// overtake it. try_lock() takes the permit only when it is free and nobody waits, and never waits.
// Any thread may try or release; waiters resume on their own executor. A waiter whose coroutine is
// destroyed before it resumed leaves the queue (or passes a permit it was already given on).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace tavelorn::completions {

class AsyncFifoLock {
 public:
  // Holds the permit while it lives; moving hands it on.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const noexcept { return lock_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }
    // Releases the permit now (nothing when it holds none).
    void unlock();

   private:
    friend class AsyncFifoLock;
    explicit Guard(AsyncFifoLock* lock) : lock_(lock) {}
    AsyncFifoLock* lock_ = nullptr;
  };

  AsyncFifoLock() = default;
  AsyncFifoLock(const AsyncFifoLock&) = delete;
  AsyncFifoLock& operator=(const AsyncFifoLock&) = delete;

  // Waits, as long as it takes, for the permit.
  asio::awaitable<Guard> lock();
  // The permit when it is free, else an empty guard.
  Guard try_lock();

 private:
  struct Waiter;
  class Ticket;

  void release();
  // With mutex_ held: gives the permit to the first live waiter, or frees it.
  void pass_on();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace tavelorn::completions
