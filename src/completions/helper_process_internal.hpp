#pragma once

// What the helper's session and its start share inside the completions library.

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace tavelorn::completions {

// Awaits an operation and hands back its error with its result instead of throwing.
inline constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace tavelorn::completions
