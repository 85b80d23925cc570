#pragma once

// Running one console program to its end: input text in, both output streams captured with a cap,
// a deadline that kills the whole process tree. Also the output helpers the run commands share.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.hpp"

namespace tavelorn::runner {

inline constexpr std::string_view kJavaToolOptions =
    "-Dfile.encoding=UTF-8 -Dstdout.encoding=UTF-8 -Dstderr.encoding=UTF-8";

// The environment of programs started for compiling and running: `base` with PYTHONIOENCODING
// "utf-8", PYTHONUTF8 "1" and JAVA_TOOL_OPTIONS (kJavaToolOptions) set.
process::Environment run_environment(process::Environment base = process::Environment::current());

inline constexpr std::size_t kReadChunk = 8192;
inline constexpr std::size_t kOutputCap = 262144;  // bytes kept per stream
inline constexpr std::string_view kTruncationMarker = "\n[output truncated]";

// What a reader kept of one stream, decoded as UTF-8 (invalid sequences become U+FFFD), and
// whether bytes beyond the cap arrived and were dropped.
struct CappedText {
  std::string text;
  bool truncated = false;
};

// Reads `stream` to its end (or to a read error), in reads of at most kReadChunk bytes, keeping at
// most `cap` bytes and discarding the rest, so that the writer never stalls on a full pipe.
asio::awaitable<CappedText> read_capped(std::shared_ptr<asio::posix::stream_descriptor> stream,
                                        std::size_t cap = kOutputCap);

// A read_capped running as a task of its own on one executor.
class ReaderTask {
 public:
  static ReaderTask start(const asio::any_io_executor& executor, process::UniqueFd fd,
                          std::size_t cap = kOutputCap);

  // Waits for the reader at most until `deadline`. None when it did not finish by then: it is then
  // stopped and its stream closed, and what it had read is dropped.
  asio::awaitable<std::optional<CappedText>> join_until(process::Clock::time_point deadline);
  // Stops the reader now (unless it finished) and closes its stream.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Waits at most `limit` for the reader: its text, followed by kTruncationMarker when it was cut;
// an empty text when it did not finish in time.
asio::awaitable<std::string> join_reader(ReaderTask& reader,
                                         process::Duration limit = std::chrono::seconds(1));

// How one program run ended.
struct ProcessOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> start_error;  // the system's text, when the program did not start
  std::optional<std::int32_t> exit_code;   // when it ended by itself before the deadline; -N for signal N
  bool timed_out = false;
};

struct ProcessTimings {
  process::Duration kill_grace = std::chrono::seconds(1);   // wait for the end after the tree was killed
  process::Duration reader_join = std::chrono::seconds(1);  // wait for each reader after the end
  // How often the run's processes are noted while it runs (see RunTree::note_descendants).
  process::Duration descendants_look = std::chrono::milliseconds(250);
};

struct ProcessOptions {
  std::optional<process::Environment> environment;  // none: run_environment() of this process
  ProcessTimings timings;
  std::size_t output_cap = kOutputCap;
};

// Runs `program` (a path, or a name found in the environment's PATH) with `args` in
// `working_folder`, writes `input` to its standard input and closes it, captures both output
// streams, and waits at most `limit` for it to end; past that its whole process tree is killed,
// whatever sessions and groups its members made for themselves (see end_process_tree). When the
// program ends, whatever is left of its process group is killed too, and once its output has been
// collected every other descendant, so that nothing it started in the background outlives the
// run. Every process of the run gets kRunTreeVariable in its environment. Never fails: failures
// are in the result.
asio::awaitable<ProcessOutput> run_process(process::Duration limit, std::string program,
                                           std::vector<std::string> args, std::string working_folder,
                                           std::optional<std::string> input, ProcessOptions options);

// The text before the first line feed, without one carriage return right before it.
std::string_view first_line(std::string_view text);

// Error output as the run commands report it: lines (a carriage return before a line feed dropped,
// no empty line after a final line feed) without those that begin "Picked up JAVA_TOOL_OPTIONS",
// joined with line feeds, white space removed at the start.
std::string clean_error_output(std::string_view text);

}  // namespace tavelorn::runner
