#pragma once

// Children on an Asio executor: waiting for one with a deadline, and pipe ends as streams.
//
// These run on the caller's executor; the operations of one child and its pipes must all run on
// one strand (the runtime is a single thread).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "common/unique_fd.hpp"
#include "process/child.hpp"

namespace tavelorn::process {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// The end of a wait for a child with a deadline.
struct WaitOutcome {
  enum class Kind { ended, failed, deadline };
  Kind kind = Kind::failed;
  std::optional<ExitStatus> status;  // when ended
};

// Waits on the caller's executor (through the pidfd) for the child to end, at most until
// `deadline`, and reaps it when it ended (see Child::try_wait for `sweep_group`).
asio::awaitable<WaitOutcome> wait_until(std::shared_ptr<Child> child, Clock::time_point deadline,
                                        bool sweep_group = false);

// A pipe end as an asynchronous stream on `executor`; shared, so that the task using it and the
// one that may close it early both hold it.
std::shared_ptr<asio::posix::stream_descriptor> make_stream(const asio::any_io_executor& executor,
                                                            UniqueFd fd);

}  // namespace tavelorn::process
