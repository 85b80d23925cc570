// Running one program to its end or its time limit: input written, both outputs read within a cap,
// and every process it started ended with it.
#include "runner/process_runner.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <cstdint>

#include "common/os_error.hpp"
#include "runner/process_runner_internal.hpp"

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
using process::RunTree;
using process::spawn;
using process::Spawned;
using process::SpawnOptions;
using process::SpawnResult;
using process::Stdio;
using process::UniqueFd;
using process::wait_until;
using process::WaitOutcome;

namespace {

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
  const RunTree tree;
  const std::string& tag = tree.tag();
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

  // While it runs, what descends from it is noted: a process that leaves the tree is still found.
  const Clock::time_point deadline = Clock::now() + limit;
  WaitOutcome outcome;
  for (;;) {
    // (The time is taken apart from the co_await: GCC 12 lets a temporary in it go too early.)
    const Clock::time_point look_until = std::min(deadline, Clock::now() + options.timings.descendants_look);
    outcome = co_await wait_until(child, look_until, true);
    if (outcome.kind != WaitOutcome::Kind::deadline || Clock::now() >= deadline) break;
    tree.note_descendants(child->pid());
  }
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

}  // namespace tavelorn::runner
