#include "runner/process_runner.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdint>

#include "common/os_error.hpp"
#include "common/text.hpp"

namespace tavelorn::runner {

using process::become_child_subreaper;
using process::Child;
using process::Clock;
using process::Duration;
using process::end_process_tree;
using process::Environment;
using process::kill_process_tree;
using process::kRunTreeVariable;
using process::make_stream;
using process::new_run_tree_tag;
using process::spawn;
using process::Spawned;
using process::SpawnOptions;
using process::SpawnResult;
using process::Stdio;
using process::UniqueFd;
using process::wait_until;
using process::WaitOutcome;

namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

asio::awaitable<void> write_all(std::shared_ptr<asio::posix::stream_descriptor> stream, std::string input) {
  // A failed write (the program ended or closed its input) just ends the writing.
  co_await asio::async_write(*stream, asio::buffer(input), kNoThrow);
  asio::error_code ignored;
  stream->close(ignored);
}

// Hands the input to a writer task of its own; the run does not wait for the program to read it.
void start_writer(const asio::any_io_executor& executor,
                  std::shared_ptr<asio::posix::stream_descriptor> stream, std::string input) {
  asio::co_spawn(executor, write_all(std::move(stream), std::move(input)), asio::detached);
}

}  // namespace

process::Environment run_environment(process::Environment base) {
  base.set("PYTHONIOENCODING", "utf-8");
  base.set("PYTHONUTF8", "1");
  base.set("JAVA_TOOL_OPTIONS", kJavaToolOptions);
  return base;
}

// ----- readers -----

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

// ----- run_process -----

// GCC 12 misreads the coroutine frame's own operator new/delete pair once the awaited coroutines
// are inlined here, and warns of a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

asio::awaitable<ProcessOutput> run_process(Duration limit, std::string program, std::vector<std::string> args,
                                           std::string working_folder, std::optional<std::string> input,
                                           ProcessOptions options) {
  ProcessOutput output;
  SpawnOptions spawn_options;
  spawn_options.program = std::move(program);
  spawn_options.args = std::move(args);
  spawn_options.working_folder = std::move(working_folder);
  spawn_options.environment = options.environment ? std::move(options.environment) : run_environment();
  // Every process of the run carries its tag, so that one that leaves the tree is still found.
  const std::string tag = new_run_tree_tag();
  spawn_options.environment->set(kRunTreeVariable, tag);
  spawn_options.stdin_mode = Stdio::pipe();
  spawn_options.stdout_mode = Stdio::pipe();
  spawn_options.stderr_mode = Stdio::pipe();
  become_child_subreaper();
  SpawnResult started = spawn(spawn_options);
  if (!started.spawned) {
    output.start_error = common::os_error_text(started.error);
    co_return output;
  }
  Spawned& spawned = *started.spawned;
  const std::shared_ptr<Child> child = spawned.child;
  const auto executor = co_await asio::this_coro::executor;

  auto input_stream = make_stream(executor, std::move(spawned.stdin_pipe));
  if (input && !input->empty()) {
    start_writer(executor, input_stream, std::move(*input));
  } else {
    input_stream->close();
  }
  ReaderTask stdout_reader = ReaderTask::start(executor, std::move(spawned.stdout_pipe), options.output_cap);
  ReaderTask stderr_reader = ReaderTask::start(executor, std::move(spawned.stderr_pipe), options.output_cap);

  const WaitOutcome outcome = co_await wait_until(child, Clock::now() + limit, true);
  switch (outcome.kind) {
    case WaitOutcome::Kind::ended:
      output.exit_code = outcome.status->run_code();
      break;
    case WaitOutcome::Kind::failed:
      break;
    case WaitOutcome::Kind::deadline:
      kill_process_tree(*child);
      end_process_tree(*child, tag);
      co_await wait_until(child, Clock::now() + options.timings.kill_grace, true);
      output.timed_out = true;
      break;
  }

  output.stdout_text = co_await join_reader(stdout_reader, options.timings.reader_join);
  output.stderr_text = co_await join_reader(stderr_reader, options.timings.reader_join);
  // Nothing the program started outlives the run, not even a process that left its group and
  // session (or whose parent ended, so that it came back to us).
  end_process_tree(*child, tag);
  // A writer still waiting for a reader that never came gives up now.
  asio::error_code ignored;
  input_stream->close(ignored);
  co_return output;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

// ----- output text -----

std::string_view first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string clean_error_output(std::string_view text) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("Picked up JAVA_TOOL_OPTIONS")) {
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    if (last) break;
    start = end + 1;
  }
  const std::string_view trimmed = common::trim_white_space_start(out);
  return std::string(trimmed);
}

}  // namespace tavelorn::runner
