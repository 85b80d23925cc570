#include "runner/toolchain.hpp"

#include <asio/this_coro.hpp>

#include "common/text.hpp"
#include "runner/process_runner.hpp"

namespace tavelorn::runner {

asio::awaitable<std::optional<std::string>> probe_version(std::string program, std::string argument,
                                                          ToolchainOptions options) {
  const auto deadline = Clock::now() + options.probe_limit;
  SpawnOptions spawn_options;
  spawn_options.program = std::move(program);
  spawn_options.args = {std::move(argument)};
  spawn_options.environment = options.environment;
  spawn_options.stdin_mode = Stdio::null();
  spawn_options.stdout_mode = Stdio::pipe();
  spawn_options.stderr_mode = Stdio::pipe();
  SpawnResult started = spawn(spawn_options);
  if (!started.spawned) co_return std::nullopt;
  const std::shared_ptr<Child> child = started.spawned->child;
  const auto executor = co_await asio::this_coro::executor;
  ReaderTask stdout_reader = ReaderTask::start(executor, std::move(started.spawned->stdout_pipe));
  ReaderTask stderr_reader = ReaderTask::start(executor, std::move(started.spawned->stderr_pipe));

  const WaitOutcome outcome = co_await wait_until(child, deadline, true);
  if (outcome.kind != WaitOutcome::Kind::ended) {
    // A probe that hangs goes with everything it started.
    stdout_reader.stop();
    stderr_reader.stop();
    if (outcome.kind == WaitOutcome::Kind::deadline) {
      kill_process_tree(*child);
      co_await wait_until(child, Clock::now() + options.kill_grace, true);
    }
    co_return std::nullopt;
  }
  const std::optional<CappedText> out = co_await stdout_reader.join_until(deadline);
  const std::optional<CappedText> err = co_await stderr_reader.join_until(deadline);
  if (!out || !err || outcome.status->run_code() != 0) co_return std::nullopt;
  const std::string& text = out->text.empty() ? err->text : out->text;
  co_return std::string(trim_white_space(first_line(text)));
}

asio::awaitable<ToolchainInfo> probe_toolchain() {
  return probe_toolchain(ToolchainOptions{});
}

asio::awaitable<ToolchainInfo> probe_toolchain(ToolchainOptions options) {
  ToolchainInfo info;
  for (const std::string_view candidate : kPythonCandidates) {
    std::optional<std::string> version = co_await probe_version(std::string(candidate), "--version", options);
    if (version) {
      info.python = locate_program(candidate, options.environment);
      info.python_version = std::move(version);
      break;
    }
  }
  info.java_version = co_await probe_version("java", "-version", options);
  if (info.java_version) info.java = locate_program("java", options.environment);
  if (co_await probe_version("javac", "-version", options)) {
    info.javac = locate_program("javac", options.environment);
  }
  co_return info;
}

}  // namespace tavelorn::runner
