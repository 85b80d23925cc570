// Starting the completion helper: spawning the interpreter on the embedded script and waiting for
// its first line within the start-up time.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "completions/helper_process.hpp"
#include "completions/helper_process_internal.hpp"
#include "completions/helper_script.hpp"

namespace tavelorn::completions {

// Takes a helper from an interpreter path to a session that has produced its first line.
// spawn_helper prepares the pipes and environment and wraps the process in a session; start_helper
// calls it, then races that line against a timer. A ready session goes to the caller, while a
// timeout, an early end of output or a read failure ends the session and returns the matching
// text.
common::Result<std::unique_ptr<CompletionSession>> spawn_helper(const std::string& interpreter,
                                                                const std::string& work_folder) {
  process::SpawnOptions options;
  options.program = interpreter;
  options.args = {"-c", std::string(helper_script())};
  options.working_folder = work_folder;
  process::Environment environment = process::Environment::current();
  // These are Python's own settings: UTF-8 for the standard streams, which read_line requires of
  // replies, UTF-8 as the default text encoding, and no .pyc files written for imported modules.
  environment.set("PYTHONIOENCODING", "utf-8");
  environment.set("PYTHONUTF8", "1");
  environment.set("PYTHONDONTWRITEBYTECODE", "1");
  options.environment = std::move(environment);
  options.stdin_mode = process::Stdio::pipe();
  options.stdout_mode = process::Stdio::pipe();
  options.stderr_mode = process::Stdio::null();

  // An empty name would be searched for along PATH and could match a folder entry there.
  if (interpreter.empty()) return common::fail(std::string(kCannotStart) + common::os_error_text(ENOENT));
  process::SpawnResult started = process::spawn(options);
  if (!started.spawned) return common::fail(std::string(kCannotStart) + common::os_error_text(started.error));
  process::Spawned& spawned = *started.spawned;
  // From here a failure drops the session, and with it the Child, which kills the process.
  const bool has_stdin = static_cast<bool>(spawned.stdin_pipe);
  // Both pipes are tested before the move below hands them to the session.
  const bool has_stdout = static_cast<bool>(spawned.stdout_pipe);
  auto session = std::make_unique<CompletionSession>(std::move(spawned), interpreter, work_folder);
  if (!has_stdin) return common::fail(std::string(kNoStdin));
  if (!has_stdout) return common::fail(std::string(kNoStdout));
  return session;
}

asio::awaitable<common::Result<std::unique_ptr<CompletionSession>>> start_helper(
    std::string interpreter, std::string work_folder, process::Duration ready_wait) {
  using namespace asio::experimental::awaitable_operators;
  auto spawned = spawn_helper(interpreter, work_folder);
  if (!spawned) co_return spawned.failure();
  const auto deadline = process::Clock::now() + ready_wait;
  std::unique_ptr<CompletionSession> session = std::move(spawned.value());
  const auto executor = co_await asio::this_coro::executor;
  // Set before the first wait, so every end() below has a runtime on which to reap the helper.
  session->executor_ = executor;

  asio::steady_timer timer(executor, deadline);
  // Whichever side finishes first cancels the other, and the expression completes once both have
  // stopped, so no read is using the session when end() runs. Index 0 is the line, index 1 the
  // timer.
  auto first = co_await (session->read_line() || timer.async_wait(kNoThrow));
  if (first.index() == 1) {
    session->end();
    co_return common::fail(std::string(kNotStartedInTime));
  }
  LineRead& ready = std::get<0>(first);
  switch (ready.kind) {
    case LineRead::Kind::line:
      // Bytes that arrived after the first line stay in pending_ for the next read_line.
      co_return std::move(session);
    case LineRead::Kind::end_of_file:
      session->end();
      co_return common::fail(std::string(kStoppedBeforeStart));
    case LineRead::Kind::failed:
      break;
  }
  session->end();
  co_return common::fail(std::move(ready.text));
}

}  // namespace tavelorn::completions
