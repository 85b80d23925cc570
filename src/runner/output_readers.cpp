// Reading a program's output streams: each read by a task of its own up to a cap, joined within a
// time limit.
#include <array>
#include <asio/co_spawn.hpp>

#include "common/text.hpp"
#include "runner/process_runner.hpp"
#include "runner/process_runner_internal.hpp"

namespace tavelorn::runner {

using process::Clock;
using process::Duration;
using process::make_stream;
using process::UniqueFd;

asio::awaitable<CappedText> read_capped(std::shared_ptr<asio::posix::stream_descriptor> stream,
                                        std::size_t cap) {
  std::string kept;
  bool truncated = false;
  std::array<char, kReadChunk> chunk;
  for (;;) {
    const auto [error, count] = co_await stream->async_read_some(asio::buffer(chunk), kNoThrow);
    if (count > 0) {
      if (kept.size() >= cap) {
        truncated = true;
      } else {
        const std::size_t room = cap - kept.size();
        kept.append(chunk.data(), std::min(room, count));
        if (count > room) truncated = true;
      }
    }
    if (error) break;  // the end of the stream, a read error, or the reader was stopped
  }
  co_return CappedText{common::to_utf8_lossy(kept), truncated};
}

struct ReaderTask::State {
  std::shared_ptr<asio::posix::stream_descriptor> stream;
  asio::steady_timer wake;
  std::optional<CappedText> result;
  bool finished = false;

  State(const asio::any_io_executor& executor, UniqueFd fd)
      : stream(make_stream(executor, std::move(fd))), wake(executor, Clock::time_point::max()) {}
};

ReaderTask ReaderTask::start(const asio::any_io_executor& executor, UniqueFd fd, std::size_t cap) {
  ReaderTask task;
  task.state_ = std::make_shared<State>(executor, std::move(fd));
  asio::co_spawn(
      executor,
      [state = task.state_, cap]() -> asio::awaitable<void> {
        state->result = co_await read_capped(state->stream, cap);
        asio::error_code ignored;
        state->stream->close(ignored);
        state->finished = true;
        state->wake.cancel();
      },
      [state = task.state_](std::exception_ptr) {
        // A reader that failed counts as finished without a text.
        state->finished = true;
        state->wake.cancel();
      });
  return task;
}

asio::awaitable<std::optional<CappedText>> ReaderTask::join_until(Clock::time_point deadline) {
  const std::shared_ptr<State> state = state_;
  while (!state->finished && Clock::now() < deadline) {
    state->wake.expires_at(deadline);
    co_await state->wake.async_wait(kNoThrow);
  }
  if (state->finished) co_return state->result;
  stop();
  co_return std::nullopt;
}

void ReaderTask::stop() {
  // The pending read ends with an error and the reader finishes; no descriptor is left open.
  asio::error_code ignored;
  if (!state_->finished) state_->stream->close(ignored);
}

asio::awaitable<std::string> join_reader(ReaderTask& reader, Duration limit) {
  std::optional<CappedText> read = co_await reader.join_until(Clock::now() + limit);
  if (!read) co_return std::string();
  if (read->truncated) read->text.append(kTruncationMarker);
  co_return std::move(read->text);
}

}  // namespace tavelorn::runner
