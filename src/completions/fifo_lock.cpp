#include "completions/fifo_lock.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tavelorn::completions {

// One coroutine waiting for the permit. Its timer is touched only on its own executor: the grant
// is posted there, and pulls the expiry to the past, so that a wait begun after the grant ends at
// once as well.
struct AsyncFifoLock::Waiter {
  explicit Waiter(const asio::any_io_executor& executor)
      : executor(executor), wake(executor, asio::steady_timer::time_point::max()) {}

  asio::any_io_executor executor;
  asio::steady_timer wake;
  bool granted = false;  // the permit is this waiter's (guarded by the lock's mutex)
  bool taken = false;    // and its coroutine has turned it into a guard
};

// Keeps a waiter's place in the queue; when the waiting coroutine goes away without having taken
// its permit, the place is given up, or the permit passed on.
class AsyncFifoLock::Ticket {
 public:
  Ticket(AsyncFifoLock& lock, std::shared_ptr<Waiter> waiter) : lock_(lock), waiter_(std::move(waiter)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() {
    std::lock_guard guard(lock_.mutex_);
    if (waiter_->taken) return;
    if (waiter_->granted) {
      lock_.pass_on();
      return;
    }
    auto& queue = lock_.waiters_;
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&](const std::weak_ptr<Waiter>& entry) {
                                 const auto live = entry.lock();
                                 return !live || live == waiter_;
                               }),
                queue.end());
  }

 private:
  AsyncFifoLock& lock_;
  std::shared_ptr<Waiter> waiter_;
};

AsyncFifoLock::Guard& AsyncFifoLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void AsyncFifoLock::Guard::unlock() {
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->release();
}

asio::awaitable<AsyncFifoLock::Guard> AsyncFifoLock::lock() {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard guard(mutex_);
    if (!held_) {
      held_ = true;
    } else {
      waiter = std::make_shared<Waiter>(executor);
      waiters_.push_back(waiter);
    }
  }
  if (!waiter) co_return Guard(this);

  Ticket ticket(*this, waiter);
  for (;;) {
    {
      std::lock_guard guard(mutex_);
      if (waiter->granted) {
        waiter->taken = true;
        break;
      }
    }
    co_await waiter->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  co_return Guard(this);
}

AsyncFifoLock::Guard AsyncFifoLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (held_) return Guard();
  held_ = true;
  return Guard(this);
}

void AsyncFifoLock::release() {
  std::lock_guard guard(mutex_);
  pass_on();
}

void AsyncFifoLock::pass_on() {
  while (!waiters_.empty()) {
    std::shared_ptr<Waiter> next = waiters_.front().lock();
    waiters_.pop_front();
    if (!next) continue;
    next->granted = true;
    asio::post(next->executor, [weak = std::weak_ptr<Waiter>(next)] {
      if (const auto waiter = weak.lock()) waiter->wake.expires_at(asio::steady_timer::time_point::min());
    });
    return;
  }
  held_ = false;
}

}  // namespace tavelorn::completions
