#pragma once

// The two threads commands run on besides the main loop: the serial command thread for the
// synchronous commands and the asynchronous runtime for the task commands.

#include <asio.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavelorn::shell {

// Runs jobs one at a time, in the order they were posted.
class CommandThread {
 public:
  CommandThread();
  ~CommandThread();  // finishes the queued jobs, then joins
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// An Asio context on a thread of its own: timers, child processes and the task commands.
class AsyncRuntime {
 public:
  AsyncRuntime();
  ~AsyncRuntime();  // stops the context and joins
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tavelorn::shell
