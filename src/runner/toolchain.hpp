#pragma once

// Toolchain detection: which Python interpreter and which Java tools this computer has. Every
// detection runs its probes anew; only the first question of a start may be answered with the last
// detection kept in the profile, which the tools then confirm or correct (see ToolchainHeadStart).

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/process.hpp"
#include "runner/records.hpp"

namespace tavelorn::runner {

// Asked with "--version"; the first in this order that answers is the interpreter.
inline constexpr std::array<std::string_view, 8> kPythonCandidates = {
    "python3.14", "python3.13", "python3.12", "python3.11", "python3.10", "python3", "python", "py"};

struct ToolchainOptions {
  // The probes' environment, unchanged; its PATH finds the tools.
  process::Environment environment = process::Environment::current();
  process::Duration probe_limit = std::chrono::seconds(4);  // from a probe's start to its answer
  process::Duration kill_grace = std::chrono::seconds(1);   // to reap a probe that ran out of time
  // How much lower than the program's the probes' scheduling priority is (a detection ahead of its
  // question lowers it). A probe asked again alone runs at the program's own.
  int lower_priority = 0;
  // How many probes of one detection run at a time (at least one): the Java tools start first, then the
  // Python candidates in order.
  std::size_t at_once = std::numeric_limits<std::size_t>::max();
};

// Which parts of the toolchain a detection looks for; the others stay none in its answer.
struct ToolchainParts {
  bool python = true;
  bool java = true;
  bool javac = true;
};

// What a run in `language` needs: the interpreter for "python", both Java tools for "java", and
// nothing for any other language (such a run is refused whatever is installed).
ToolchainParts toolchain_parts_for(std::string_view language);

// Runs `program` once with `argument` and returns its version line: the first line of its standard
// output, or of its standard error when the output is empty, with white space trimmed (possibly an
// empty text). None when it does not start, exits with a code other than 0, or has not ended with
// both streams closed within the probe limit (it is then killed with its process group).
asio::awaitable<std::optional<std::string>> probe_version(std::string program, std::string argument,
                                                          ToolchainOptions options);

// The whole detection: the first Python candidate that answers, and "java" and "javac" with
// "-version". Never fails: what is not found is none.
//
// Every probe runs side by side: "java", "javac" and all the Python candidates, or `at_once` of them
// at a time in that order. The interpreter is the first candidate in order that answers, known once
// every candidate before it has failed; the candidates still running after it are then ended and those
// not yet started never are. So a detection costs about what its slowest needed probe costs, however
// many candidates fail before the interpreter. A probe that ran out of time among the others (perhaps
// only starved by them) is asked again alone before it counts as not found.
asio::awaitable<ToolchainInfo> probe_toolchain(ToolchainOptions options);
// Only the given parts; the rest of the answer is none.
asio::awaitable<ToolchainInfo> probe_toolchain(ToolchainParts parts, ToolchainOptions options);
// The whole detection with the product's options. (Not a default argument: GCC 12 destroys a
// defaulted by-value argument of a coroutine twice when the call is awaited.)
asio::awaitable<ToolchainInfo> probe_toolchain();

// The detection of a one-shot run: the last one this process made for the same parts with the same
// environment, when it found every part asked for, was made at most `kept_for` ago and still rests on
// the same grounds (toolchain_grounds: the same PATH finds the same files, so a tool installed, removed
// or replaced since is noticed); otherwise a new detection, remembered when it found every part. A
// check runs its program once for each test, and its tools then answer once. `kept_for` zero or less
// always detects anew.
asio::awaitable<ToolchainInfo> recent_toolchain(ToolchainParts parts, ToolchainOptions options,
                                                process::Duration kept_for);

// The event that tells the page of a detection that found otherwise than the kept one it was first
// answered with; its payload is what was found.
inline constexpr std::string_view kToolchainChangedEvent = "toolchain-changed";

// Where the detection ahead keeps what it found, and whom it tells when that is not what the first
// question was answered with.
struct ToolchainKeeping {
  // The file in the profile; none keeps nothing.
  std::string file;
  // Told, on the executor, of a detection ahead that found otherwise than the kept one it stood in for.
  std::function<void(const ToolchainInfo&)> changed;
  // When the kept detection stands in, how long after the window is shown the tools are asked: the
  // page's own work after its first screen (its folder's listing, the code editor's code loaded ahead)
  // and a student's first steps come first, and the check's probes (a Java runtime among them) do not
  // sit beside the start in memory.
  process::Duration check_after_shown = std::chrono::seconds(10);
};

// A detection started ahead of the first question for it, its probes at a lower priority. When the
// profile keeps a detection that rests on the same PATH and the same files found on it (see
// toolchain_grounds), that one answers the first `detect`, and the tools are asked only once the window is
// shown and `keeping.check_after_shown` has passed, one probe at a time at the lowest priority; when they
// say otherwise, `keeping.changed` is told. Without one, the detection starts at `start` (as the window's
// page begins to load) and the first `detect` takes it, waiting for it while it runs. Every later `detect`
// detects anew, as does a first one that comes before `start`. Every whole detection is kept for the next
// start. Construct, start, show and destroy it on any thread; `detect` runs on the executor given at
// construction, which must run on one thread.
class ToolchainHeadStart {
 public:
  ToolchainHeadStart(const asio::any_io_executor& executor, ToolchainOptions options,
                     ToolchainKeeping keeping = {});
  // Starts the detection ahead, or reads the kept one; once only.
  void start();
  // The window is shown (or there is none to wait for): a kept detection's check may begin.
  void shown();
  asio::awaitable<ToolchainInfo> detect();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavelorn::runner
