#include "runner/run_program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "common/source_file.hpp"
#include "common/temp_base.hpp"
#include "runner/class_cache.hpp"

namespace tavelorn::runner {

using process::Clock;
using process::Duration;
using process::PathSearch;
using process::search_path;

namespace {

// Removes the run folder when the run is over, whichever way it ends.
class RunFolder {
 public:
  explicit RunFolder(std::string path) : path_(std::move(path)) {}
  ~RunFolder() { common::remove_tree(path_); }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

RunResult outcome_result(std::string kind, ProcessOutput& output, std::optional<std::string> message,
                         Clock::time_point start) {
  RunResult result;
  result.kind = std::move(kind);
  result.stdout_text = std::move(output.stdout_text);
  result.stderr_text = clean_error_output(output.stderr_text);
  result.exit_code = result.kind == "timeout" ? std::nullopt : output.exit_code;
  result.message = std::move(message);
  result.duration_ms = elapsed_ms(start);
  return result;
}

std::string program_timeout_message(std::uint64_t limit_ms) {
  return "The program was still running after " + std::to_string(limit_ms) + "ms and was stopped.";
}

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// A task running beside its starter on the same executor, which can be stopped (its pending
// operation is cancelled, which ends the task) and joined.
template <class T>
class Beside {
 public:
  Beside(const asio::any_io_executor& executor, asio::awaitable<T> work)
      : state_(std::make_shared<State>(executor)) {
    asio::co_spawn(executor, std::move(work),
                   asio::bind_cancellation_slot(state_->stop.slot(),
                                                [state = state_](std::exception_ptr failure, T value) {
                                                  if (!failure) state->result = std::move(value);
                                                  state->finished = true;
                                                  state->wake.cancel();
                                                }));
  }

  void stop() {
    if (!state_->finished) state_->stop.emit(asio::cancellation_type::terminal);
  }
  // Its result; none when it was stopped or failed.
  asio::awaitable<std::optional<T>> join() {
    const std::shared_ptr<State> state = state_;
    while (!state->finished) {
      state->wake.expires_at(Clock::time_point::max());
      co_await state->wake.async_wait(kNoThrow);
    }
    co_return std::move(state->result);
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor) : wake(executor, Clock::time_point::max()) {}
    asio::cancellation_signal stop;
    asio::steady_timer wake;
    std::optional<T> result;
    bool finished = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace

std::uint64_t clamp_time_limit(std::uint64_t timeout_ms) {
  if (timeout_ms == 0) return 1;
  return std::min(timeout_ms, kMaxTimeLimitMs);
}

bool has_python_syntax_error(std::string_view text) {
  return text.find("SyntaxError") != std::string_view::npos ||
         text.find("IndentationError") != std::string_view::npos ||
         text.find("TabError") != std::string_view::npos;
}

RunResult system_error_result(std::string message, Clock::time_point start) {
  RunResult result;
  result.kind = "system_error";
  result.message = std::move(message);
  result.duration_ms = elapsed_ms(start);
  return result;
}

std::string java_class_name(std::string_view entry_file_name) {
  if (entry_file_name.ends_with(".java")) entry_file_name.remove_suffix(5);
  return std::string(entry_file_name);
}

bool is_contained_file_name(std::string_view name) {
  // A NUL would cut the name short on its way to the system.
  if (name.starts_with('/') || name.find('\0') != std::string_view::npos) return false;
  // Both separators count: a name written for another system climbs out with "..\" too.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end == std::string_view::npos ? end : end - start) == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string operand(std::string name) {
  if (!name.empty() && (name.front() == '-' || name.front() == '@')) return "./" + name;
  return name;
}

std::string run_source_path(const RunRequest& request) {
  if (request.language != "java") return request.entry_file_name;
  const std::optional<std::string> package = java_package(request.source);
  if (!package) return request.entry_file_name;
  const std::string_view entry = request.entry_file_name;
  const std::size_t cut = entry.find_last_of("/\\");
  return package_folder(*package) + "/" +
         std::string(cut == std::string_view::npos ? entry : entry.substr(cut + 1));
}

asio::awaitable<RunResult> run_program(RunRequest request) {
  return run_program(std::move(request), RunOptions{});
}

// GCC 12 misreads the coroutine frame's own operator new/delete pair once the awaited coroutines
// are inlined here, and warns of a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

asio::awaitable<RunResult> run_program(RunRequest request, RunOptions options) {
  const Clock::time_point start = Clock::now();
  const auto executor = co_await asio::this_coro::executor;
  const std::uint64_t limit_ms = clamp_time_limit(request.timeout_ms);
  const Duration limit = options.millisecond * static_cast<Duration::rep>(limit_ms);
  const bool java = request.language == "java";
  const bool contained = is_contained_file_name(request.entry_file_name);
  // A class of a package is compiled in its package's folder and run from the run folder by its full name.
  const std::string source_path = run_source_path(request);
  // A package whose folders cannot exist is told as such, not as the system's failure to make them.
  const std::optional<std::string> package = java ? java_package(request.source) : std::nullopt;
  const bool package_fits = !package || package_fits_folders(*package);

  ProcessOptions process_options;
  process_options.environment = run_environment(options.toolchain.environment);
  process_options.timings = options.timings;

  // A Java run does not wait for the detection to compile: with the run folder ready, the compiler
  // that PATH finds (the one the detection reports) starts at once, beside the detection. Its
  // result counts only when the detection then finds both tools; otherwise it is stopped. The
  // answers are those of a compile that followed the detection.
  std::optional<RunFolder> folder;
  std::optional<std::string> folder_error;
  std::optional<std::string> early_javac;
  std::optional<Beside<ProcessOutput>> early_compile;
  // A source compiled before by the same compiler is not compiled again: its classes (or the
  // compiler's refusal) come from the class cache, and the compile that was started early is skipped.
  std::optional<ClassCache> classes;
  if (java) classes.emplace(options.temp_base);
  std::optional<std::string> early_key;
  std::optional<ProcessOutput> early_kept;
  const std::vector<std::string> compile_args = javac_arguments(source_path);
  const auto key_for = [&](const std::string& javac) {
    return compile_key(javac, compile_args, *process_options.environment, source_path, request.source);
  };
  const auto prepare_folder = [&] {
    common::TempPath made = common::make_unique_folder(kRunFolderPrefix, options.temp_base);
    if (!made.ok()) {
      folder_error = std::move(made.error);
      return;
    }
    folder.emplace(std::move(made.path));
    const int error = source_path == request.entry_file_name
                          ? common::write_source(folder->path(), request.entry_file_name, request.source)
                          : write_run_file(folder->path(), source_path, request.source);
    if (error != 0) {
      folder_error = common::os_error_text(error);
    }
  };
  if (java && contained && package_fits) {
    PathSearch javac = search_path("javac", options.toolchain.environment.get("PATH"));
    if (javac.error == 0) {
      prepare_folder();
      if (!folder_error) {
        early_javac = javac.path;
        early_key = key_for(javac.path);
        if (early_key) early_kept = classes->restore(*early_key, folder->path());
        if (!early_kept) {
          early_compile.emplace(executor, run_process(limit, javac.path, compile_args, folder->path(),
                                                      std::nullopt, process_options));
        }
      }
    }
  }
  // Whatever way the run ends from here, a compile started early ends before its folder goes.
  struct StopCompile {
    std::optional<Beside<ProcessOutput>>& compile;
    ~StopCompile() {
      if (compile) compile->stop();
    }
  } stop_compile{early_compile};

  // Only what the language needs is looked for: a Python run does not wait for the Java tools.
  const ToolchainInfo tools = co_await recent_toolchain(toolchain_parts_for(request.language),
                                                        options.toolchain, options.detection_kept_for);

  std::optional<RunResult> refused;
  if (java) {
    if (!tools.java || !tools.javac) refused = system_error_result(std::string(kJavaMissing), start);
  } else if (request.language == "python") {
    if (!tools.python) refused = system_error_result(std::string(kPythonMissing), start);
  } else {
    refused = system_error_result(std::string(kLanguageRefused), start);
  }
  if (!refused && !contained) refused = system_error_result(std::string(kEntryNameRefused), start);
  if (!refused && !package_fits) {
    const std::size_t cut = request.entry_file_name.find_last_of("/\\");
    refused = system_error_result(
        package_too_long_text(cut == std::string::npos ? request.entry_file_name
                                                       : request.entry_file_name.substr(cut + 1)),
        start);
  }
  if (refused) {
    if (early_compile) {
      early_compile->stop();
      co_await early_compile->join();
    }
    co_return std::move(*refused);
  }

  if (!folder && !folder_error) prepare_folder();
  if (folder_error) co_return system_error_result(std::move(*folder_error), start);

  std::string program;
  std::vector<std::string> args;
  if (java) {
    // (No co_await inside a conditional expression: GCC 12 destroys its temporaries twice.)
    std::optional<ProcessOutput> compiled;
    std::optional<std::string> key;
    bool fresh = false;  // compiled by this run, and so to be kept
    if (early_javac == tools.javac) {
      key = early_key;
      compiled = std::move(early_kept);
      if (!compiled && early_compile) {
        compiled = co_await early_compile->join();
        fresh = true;
      }
    } else {
      if (early_compile) co_await early_compile->join();
      key = key_for(*tools.javac);
      if (key) compiled = classes->restore(*key, folder->path());
    }
    if (!compiled) {
      compiled = co_await run_process(limit, *tools.javac, compile_args, folder->path(), std::nullopt,
                                      process_options);
      fresh = true;
    }
    if (fresh && key) classes->keep(*key, *compiled, folder->path());
    if (compiled->start_error) co_return system_error_result(std::move(*compiled->start_error), start);
    if (compiled->timed_out) {
      co_return outcome_result("timeout", *compiled,
                               "Compilation exceeded " + std::to_string(limit_ms) + "ms.", start);
    }
    if (compiled->exit_code != 0) co_return outcome_result("compile_error", *compiled, std::nullopt, start);
    program = *tools.java;
    const std::string simple =
        java_class_name(package ? source_path.substr(source_path.rfind('/') + 1) : request.entry_file_name);
    args = {operand(package ? *package + "." + simple : simple)};
  } else {
    program = *tools.python;
    args = {operand(request.entry_file_name)};
  }

  ProcessOutput ran = co_await run_process(limit, std::move(program), std::move(args), folder->path(),
                                           std::move(request.stdin_text), process_options);
  if (ran.start_error) co_return system_error_result(std::move(*ran.start_error), start);
  if (ran.timed_out) co_return outcome_result("timeout", ran, program_timeout_message(limit_ms), start);
  if (ran.exit_code == 0) co_return outcome_result("completed", ran, std::nullopt, start);
  const bool syntax = !java && has_python_syntax_error(ran.stderr_text);
  co_return outcome_result(syntax ? "compile_error" : "runtime_error", ran, std::nullopt, start);
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

}  // namespace tavelorn::runner
