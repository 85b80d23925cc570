#pragma once

// The two threads commands run on besides the main loop: the serial command thread for the
// synchronous commands and the asynchronous runtime for the task commands.

#include <asio.hpp>

#include <thread>

#include "common/serial_worker.hpp"

namespace tavelorn::shell {

// The serial thread of the synchronous commands: one at a time, in arrival order.
class CommandThread : public common::SerialWorker {
 public:
  CommandThread() : SerialWorker("tavelorn-cmd") {}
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
