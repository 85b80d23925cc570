#pragma once

// Runs a coroutine of the native side to its end on an io_context of its own, as the benchmarks of runs
// call run_program.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>

namespace bench {

template <class T>
T run_sync(asio::awaitable<T> work) {
  asio::io_context context;
  std::optional<T> result;
  asio::co_spawn(context, std::move(work), [&](std::exception_ptr, T value) { result = std::move(value); });
  context.run();
  return std::move(*result);
}

}  // namespace bench
