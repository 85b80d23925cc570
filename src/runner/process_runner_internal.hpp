#pragma once

// What the run and its output readers share inside the runner.

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace tavelorn::runner {

// Awaits an operation and hands back its error with its result instead of throwing.
inline constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace tavelorn::runner
