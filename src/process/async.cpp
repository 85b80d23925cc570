// Waiting for a child on an Asio executor through its pidfd, and pipe ends as streams.

#include "process/async.hpp"

#include <fcntl.h>

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tavelorn::process {

// Looks once, then sleeps on the pidfd against a timer, and falls back to polling where the pidfd
// is of no use. A child found ended counts as ended even when the deadline has passed, because
// each look comes before the deadline test.
asio::awaitable<WaitOutcome> wait_until(std::shared_ptr<Child> child, Clock::time_point deadline,
                                        bool sweep_group) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  // No status with a zero error means the child still runs, and the wait goes on.
  auto check = [&]() -> std::optional<WaitOutcome> {
    int error = 0;
    if (auto status = child->try_wait(sweep_group, &error))
      return WaitOutcome{WaitOutcome::Kind::ended, status};
    if (error != 0) return WaitOutcome{WaitOutcome::Kind::failed, std::nullopt};
    return std::nullopt;
  };
  if (auto done = check()) co_return *done;

  asio::steady_timer timer(executor, deadline);
  // The stream descriptor closes what it is given, so it gets a duplicate and the child keeps its
  // own pidfd. The duplicate is numbered 3 or higher, clear of the standard streams.
  const int watch = child->pidfd() >= 0 ? ::fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 3) : -1;
  if (watch >= 0) {
    asio::posix::stream_descriptor exit(executor, watch);
    std::size_t first = 0;
    try {
      // Index 0 is the pidfd, 1 the timer; whichever finishes first cancels the other.
      first = (co_await (exit.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable) ||
                         timer.async_wait(asio::use_awaitable)))
                  .index();
    } catch (const asio::system_error& error) {
      // An abort means this wait itself was cancelled, and polling on would ignore that.
      if (error.code() == asio::error::operation_aborted) throw;
      first = 2;  // the pidfd cannot be watched: poll below
    }
    // Looks again even when the timer won, as the child may have ended in the same moment.
    if (auto done = check()) co_return *done;
    if (first == 1) co_return WaitOutcome{WaitOutcome::Kind::deadline, std::nullopt};
    // Readable but not reapable, or not watchable: poll below.
  }
  // No pidfd (an old kernel): look again at short, growing intervals.
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    if (auto done = check()) co_return *done;
    const auto now = Clock::now();
    if (now >= deadline) co_return WaitOutcome{WaitOutcome::Kind::deadline, std::nullopt};
    asio::steady_timer pause(executor, std::min<Clock::time_point>(deadline, now + step));
    co_await pause.async_wait(asio::use_awaitable);
    // Pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, each cut short at the deadline.
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

std::shared_ptr<asio::posix::stream_descriptor> make_stream(const asio::any_io_executor& executor,
                                                            UniqueFd fd) {
  // release() gives up ownership, so the descriptor is closed once, by the stream.
  return std::make_shared<asio::posix::stream_descriptor>(executor, fd.release());
}

}  // namespace tavelorn::process
