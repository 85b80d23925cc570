#include "runner/run_program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/temp_base.hpp"

namespace tavelorn::runner {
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

int write_source(const std::string& folder, const std::string& name, std::string_view source) {
  if (name.find('\0') != std::string::npos) return EINVAL;
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  UniqueFd file(
      ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file) return errno;
  while (!source.empty()) {
    const ssize_t written = ::write(file.get(), source.data(), source.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    source.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(file.release()) != 0) return errno;
  return 0;
}

std::string operand(std::string name) {
  if (!name.empty() && (name.front() == '-' || name.front() == '@')) return "./" + name;
  return name;
}

std::vector<std::string> javac_arguments(const std::string& source_path) {
  return {"-encoding", "UTF-8", operand(source_path)};
}

asio::awaitable<RunResult> run_program(RunRequest request) {
  return run_program(std::move(request), RunOptions{});
}

asio::awaitable<RunResult> run_program(RunRequest request, RunOptions options) {
  const Clock::time_point start = Clock::now();
  // Only what the language needs is looked for: a Python run does not wait for the Java tools.
  const ToolchainInfo tools =
      co_await probe_toolchain(toolchain_parts_for(request.language), options.toolchain);
  const std::uint64_t limit_ms = clamp_time_limit(request.timeout_ms);
  const Duration limit = options.millisecond * static_cast<Duration::rep>(limit_ms);

  const bool java = request.language == "java";
  if (java) {
    if (!tools.java || !tools.javac) co_return system_error_result(std::string(kJavaMissing), start);
  } else if (request.language == "python") {
    if (!tools.python) co_return system_error_result(std::string(kPythonMissing), start);
  } else {
    co_return system_error_result(std::string(kLanguageRefused), start);
  }
  if (!is_contained_file_name(request.entry_file_name)) {
    co_return system_error_result(std::string(kEntryNameRefused), start);
  }

  common::TempPath made = common::make_unique_folder(kRunFolderPrefix, options.temp_base);
  if (!made.ok()) co_return system_error_result(std::move(made.error), start);
  const RunFolder folder(std::move(made.path));
  if (const int error = write_source(folder.path(), request.entry_file_name, request.source); error != 0) {
    co_return system_error_result(os_error_text(error), start);
  }

  ProcessOptions process_options;
  process_options.environment = run_environment(options.toolchain.environment);
  process_options.timings = options.timings;

  std::string program;
  std::vector<std::string> args;
  if (java) {
    std::vector<std::string> javac_args = javac_arguments(request.entry_file_name);
    ProcessOutput compiled = co_await run_process(limit, *tools.javac, std::move(javac_args), folder.path(),
                                                  std::nullopt, process_options);
    if (compiled.start_error) co_return system_error_result(std::move(*compiled.start_error), start);
    if (compiled.timed_out) {
      co_return outcome_result("timeout", compiled,
                               "Compilation exceeded " + std::to_string(limit_ms) + "ms.", start);
    }
    if (compiled.exit_code != 0) co_return outcome_result("compile_error", compiled, std::nullopt, start);
    program = *tools.java;
    args = {operand(java_class_name(request.entry_file_name))};
  } else {
    program = *tools.python;
    args = {operand(request.entry_file_name)};
  }

  ProcessOutput ran = co_await run_process(limit, std::move(program), std::move(args), folder.path(),
                                           std::move(request.stdin_text), process_options);
  if (ran.start_error) co_return system_error_result(std::move(*ran.start_error), start);
  if (ran.timed_out) co_return outcome_result("timeout", ran, program_timeout_message(limit_ms), start);
  if (ran.exit_code == 0) co_return outcome_result("completed", ran, std::nullopt, start);
  const bool syntax = !java && has_python_syntax_error(ran.stderr_text);
  co_return outcome_result(syntax ? "compile_error" : "runtime_error", ran, std::nullopt, start);
}

}  // namespace tavelorn::runner
