#pragma once

// Running one coroutine to its end in a test.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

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

}  // namespace tavelorn::testing
