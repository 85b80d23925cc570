#pragma once

// The one-shot run: one Python or Java source, run once in a fresh folder of its own with an input
// text and a time limit. Every failure is reported inside the RunResult.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.hpp"
#include "runner/process_runner.hpp"
#include "runner/records.hpp"
#include "runner/run_layout.hpp"
#include "runner/toolchain.hpp"

namespace tavelorn::runner {

inline constexpr std::uint64_t kMaxTimeLimitMs = 120000;
inline constexpr std::string_view kRunFolderPrefix = "tavelorn-run-";

inline constexpr std::string_view kLanguageRefused = "That language cannot be run on this computer yet.";
inline constexpr std::string_view kJavaMissing =
    "A Java JDK was not found on this computer. Install one, then reopen Tavelorn.";
inline constexpr std::string_view kPythonMissing =
    "Python was not found on this computer. Install it, then reopen Tavelorn.";
inline constexpr std::string_view kEntryNameRefused = "That file name cannot be used for a run.";

struct RunOptions {
  ToolchainOptions toolchain;  // its environment is also the base of the programs' environment
  ProcessTimings timings;
  // The real length of one millisecond of the request's time limit (tests shorten it, so that a
  // limit of 120,000 ms runs out quickly while every text still reads 120000).
  process::Duration millisecond = std::chrono::milliseconds(1);
  std::string temp_base;  // where run folders and the class cache are made; empty: the private per-user base
  // How long a detection serves the next runs while the tools it found stay the same (see
  // recent_toolchain); zero detects anew for every run.
  process::Duration detection_kept_for = std::chrono::seconds(60);
};

// 0 becomes 1, anything above kMaxTimeLimitMs becomes kMaxTimeLimitMs.
std::uint64_t clamp_time_limit(std::uint64_t timeout_ms);

// Whether the text mentions "SyntaxError", "IndentationError" or "TabError" (letter case as written).
bool has_python_syntax_error(std::string_view text);

// A "system_error" result: empty streams, no exit code, `message`, the time since `start`.
RunResult system_error_result(std::string message, process::Clock::time_point start);

// The Java class an entry file starts: the name without a final ".java".
std::string java_class_name(std::string_view entry_file_name);

// Whether an entry file name stays inside the run folder: not absolute, no ".." component (with
// "/" or "\" as separator), no NUL.
bool is_contained_file_name(std::string_view entry_file_name);

// A file or class name as a tool's argument: one that begins like an option ("-x", or "@file",
// which javac would read as a file of arguments) is written as a path in the current folder, so
// that no tool reads it as an option.
std::string operand(std::string name);

// Where the one-shot run puts its source: the entry file name, or for Java source that declares a
// package, the package's folders and the entry's last component (so it runs from the run folder as
// the package's root).
std::string run_source_path(const RunRequest& request);

// Runs the request and answers with its RunResult; the run folder is gone when it returns.
asio::awaitable<RunResult> run_program(RunRequest request, RunOptions options);
// The same with the product's options (see probe_toolchain() on why this is no default argument).
asio::awaitable<RunResult> run_program(RunRequest request);

}  // namespace tavelorn::runner
