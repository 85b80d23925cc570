#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavelorn::common {

// How many pieces of work on other threads are still running, for an owner that must not go before they
// have ended: each is added before it starts and marked done when it has finished reading what it was given.
class LiveCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++live_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--live_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return live_ == 0; });
  }
  // Whether all had ended within `limit`.
  template <class Rep, class Period>
  bool wait_idle_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return live_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int live_ = 0;
};

}  // namespace tavelorn::common
