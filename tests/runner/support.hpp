#pragma once

// Helpers of the runner tests: running a coroutine to its end, and the process and folder helpers
// the suites share.

#include <sys/types.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>

#include "support/processes.hpp"

namespace tavelorn::testing {

// Runs one coroutine on a fresh context until everything it started has finished (a task it left
// behind would keep this from returning), and gives back its result.
template <class T>
T run_sync(asio::awaitable<T> work) {
  asio::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(context, std::move(work), [&](std::exception_ptr error, T value) {
    if (error) {
      failure = error;
    } else {
      result = std::move(value);
    }
  });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// The runner's processes are gone within 3 seconds.
inline bool eventually_gone(pid_t pid) {
  return eventually_gone(pid, std::chrono::seconds(3));
}

}  // namespace tavelorn::testing
