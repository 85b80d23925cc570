#include "runner/toolchain.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "common/text.hpp"
#include "runner/process_runner.hpp"
#include "runner/toolchain_kept.hpp"

namespace tavelorn::runner {

using process::Child;
using process::Clock;
using process::Duration;
using process::kill_process_tree;
using process::locate_program;
using process::spawn;
using process::SpawnOptions;
using process::SpawnResult;
using process::Stdio;
using process::wait_until;
using process::WaitOutcome;

namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// One version probe under way: the program started with its argument, and its two output readers.
class Probe {
 public:
  Probe(const asio::any_io_executor& executor, std::string program, std::string argument,
        const ToolchainOptions& options)
      : deadline_(Clock::now() + options.probe_limit), kill_grace_(options.kill_grace) {
    SpawnOptions spawn_options;
    spawn_options.program = std::move(program);
    spawn_options.args = {std::move(argument)};
    spawn_options.environment = options.environment;
    spawn_options.stdin_mode = Stdio::null();
    spawn_options.stdout_mode = Stdio::pipe();
    spawn_options.stderr_mode = Stdio::pipe();
    spawn_options.lower_priority = options.lower_priority;
    SpawnResult started = spawn(spawn_options);
    if (!started.spawned) return;
    child_ = started.spawned->child;
    stdout_reader_ = ReaderTask::start(executor, std::move(started.spawned->stdout_pipe));
    stderr_reader_ = ReaderTask::start(executor, std::move(started.spawned->stderr_pipe));
  }

  // The version line, once the program has ended; none when it did not start, failed or ran out
  // of time (it is then killed with its process group).
  asio::awaitable<std::optional<std::string>> answer() {
    if (!child_) co_return std::nullopt;
    const WaitOutcome outcome = co_await wait_until(child_, deadline_, true);
    if (outcome.kind != WaitOutcome::Kind::ended) {
      // A probe that hangs goes with everything it started.
      stdout_reader_->stop();
      stderr_reader_->stop();
      if (outcome.kind == WaitOutcome::Kind::deadline) {
        ran_out_of_time_ = true;
        kill_process_tree(*child_);
        co_await wait_until(child_, Clock::now() + kill_grace_, true);
      }
      co_return std::nullopt;
    }
    const std::optional<CappedText> out = co_await stdout_reader_->join_until(deadline_);
    const std::optional<CappedText> err = co_await stderr_reader_->join_until(deadline_);
    ran_out_of_time_ = !out || !err;
    if (!out || !err || outcome.status->run_code() != 0) co_return std::nullopt;
    const std::string& text = out->text.empty() ? err->text : out->text;
    co_return std::string(common::trim_white_space(first_line(text)));
  }

  // Ends the program with its process group when it still runs; answer() then gives none.
  void stop() {
    if (child_) kill_process_tree(*child_);
  }

  // Whether the program started (a program that did not is not found, at once).
  bool started() const { return child_ != nullptr; }
  // Whether it gave no answer because its time ran out.
  bool ran_out_of_time() const { return ran_out_of_time_; }

 private:
  const Clock::time_point deadline_;
  const Duration kill_grace_;
  std::shared_ptr<Child> child_;
  std::optional<ReaderTask> stdout_reader_;
  std::optional<ReaderTask> stderr_reader_;
  bool ran_out_of_time_ = false;
};

// The probes of one detection and what they answered so far. Shared with the task of each probe;
// all of them run on the detection's executor, one at a time.
struct Board {
  struct Slot {
    std::string program;
    std::string argument;
    std::unique_ptr<Probe> probe;  // none until it starts
    bool done = false;
    std::optional<std::string> version;
  };

  explicit Board(const asio::any_io_executor& executor) : changed(executor, Clock::time_point::max()) {}

  std::vector<Slot> slots;
  std::size_t running = 0;     // started and not yet settled
  asio::steady_timer changed;  // cancelled whenever a probe has answered

  void settle(std::size_t index, std::optional<std::string> version) {
    slots[index].version = std::move(version);
    slots[index].done = true;
    --running;
    changed.cancel();
  }
};

}  // namespace

ToolchainParts toolchain_parts_for(std::string_view language) {
  if (language == "python") return {true, false, false};
  if (language == "java") return {false, true, true};
  return {false, false, false};
}

asio::awaitable<std::optional<std::string>> probe_version(std::string program, std::string argument,
                                                          ToolchainOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  Probe probe(executor, std::move(program), std::move(argument), options);
  co_return co_await probe.answer();
}

asio::awaitable<ToolchainInfo> probe_toolchain() {
  return probe_toolchain(ToolchainParts{}, ToolchainOptions{});
}

asio::awaitable<ToolchainInfo> probe_toolchain(ToolchainOptions options) {
  return probe_toolchain(ToolchainParts{}, std::move(options));
}

asio::awaitable<ToolchainInfo> probe_toolchain(ToolchainParts parts, ToolchainOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  auto board = std::make_shared<Board>(executor);
  const auto add = [&](std::string_view program, std::string_view argument) {
    Board::Slot& slot = board->slots.emplace_back();
    slot.program = program;
    slot.argument = argument;
    return board->slots.size() - 1;
  };
  // Starts a probe; false when it did not start (and so is done at once).
  const auto start = [&](std::size_t i) {
    Board::Slot& slot = board->slots[i];
    slot.probe = std::make_unique<Probe>(executor, slot.program, slot.argument, options);
    if (!slot.probe->started()) {
      slot.done = true;
      return false;
    }
    ++board->running;
    asio::co_spawn(
        executor,
        [board, i]() -> asio::awaitable<void> { board->settle(i, co_await board->slots[i].probe->answer()); },
        [board, i](std::exception_ptr failure) {
          // A probe that failed in itself counts as not found.
          if (failure) board->settle(i, std::nullopt);
        });
    return true;
  };
  const std::size_t first_python = board->slots.size();
  if (parts.python) {
    for (const std::string_view candidate : kPythonCandidates) add(candidate, "--version");
  }
  const std::size_t python_end = board->slots.size();
  const std::size_t java = parts.java ? add("java", "-version") : python_end;
  const std::size_t javac = parts.javac ? add("javac", "-version") : python_end;
  const std::size_t at_once = std::max<std::size_t>(options.at_once, 1);
  // The order they start in: the Java tools first, needed whatever else is found and the slowest to
  // answer, then the Python candidates in order.
  std::vector<std::size_t> order;
  for (std::size_t i = python_end; i < board->slots.size(); ++i) order.push_back(i);
  for (std::size_t i = first_python; i < python_end; ++i) order.push_back(i);
  std::size_t next = 0;  // in `order`, the next probe to start

  // Every probe runs side by side (or as many as may at once), so a candidate that fails slowly (a
  // version manager's shim that finds no such interpreter) costs its own time only. The interpreter is
  // still the first candidate in order that answers: it is known once every candidate before it has
  // failed.
  std::optional<std::size_t> python;
  bool python_known = !parts.python;
  bool stopped_the_rest = false;
  for (;;) {
    for (std::size_t i = first_python; !python_known && i < python_end; ++i) {
      const Board::Slot& slot = board->slots[i];
      if (!slot.done) break;
      if (slot.version) {
        python = i;
        python_known = true;
      }
    }
    if (!python_known && std::all_of(board->slots.begin() + first_python, board->slots.begin() + python_end,
                                     [](const Board::Slot& slot) { return slot.done; })) {
      python_known = true;
    }
    if (python_known && !stopped_the_rest) {
      // The candidates after the interpreter are not needed: they end now, and their own tasks
      // reap them.
      stopped_the_rest = true;
      for (std::size_t i = first_python; i < python_end; ++i) {
        Board::Slot& slot = board->slots[i];
        if (slot.done) continue;
        if (slot.probe) {
          slot.probe->stop();
        } else {
          slot.done = true;  // never started
        }
      }
    }
    bool started_none = false;  // a probe that could not start is done at once: look again
    for (; next < order.size() && board->running < at_once; ++next) {
      if (!board->slots[order[next]].done) started_none = !start(order[next]) || started_none;
    }
    if (started_none) continue;
    bool settled = python_known;
    for (std::size_t i = python_end; i < board->slots.size(); ++i) settled = settled && board->slots[i].done;
    if (settled) break;
    board->changed.expires_at(Clock::time_point::max());
    co_await board->changed.async_wait(kNoThrow);
  }

  // A probe that ran out of time beside the others may only have been starved by them (several
  // version managers' scripts at once on a busy computer): it is asked again, alone, in order, and
  // at the program's own priority.
  ToolchainOptions alone = options;
  alone.lower_priority = 0;
  const auto starved = [&](std::size_t i) {
    const Board::Slot& slot = board->slots[i];
    return slot.probe && slot.done && !slot.version && slot.probe->ran_out_of_time();
  };
  for (std::size_t i = first_python; parts.python && !python && i < python_end; ++i) {
    if (!starved(i)) continue;
    board->slots[i].version =
        co_await probe_version(board->slots[i].program, board->slots[i].argument, alone);
    if (board->slots[i].version) python = i;
  }
  for (std::size_t i = python_end; i < board->slots.size(); ++i) {
    if (starved(i)) {
      board->slots[i].version =
          co_await probe_version(board->slots[i].program, board->slots[i].argument, alone);
    }
  }

  ToolchainInfo info;
  if (python) {
    info.python = locate_program(board->slots[*python].program, options.environment);
    info.python_version = std::move(board->slots[*python].version);
  }
  if (parts.java && board->slots[java].version) {
    info.java_version = std::move(board->slots[java].version);
    info.java = locate_program("java", options.environment);
  }
  if (parts.javac && board->slots[javac].version) info.javac = locate_program("javac", options.environment);
  co_return info;
}

namespace {

struct RecentDetection {
  ToolchainParts parts;
  std::vector<std::string> environment;
  common::Json grounds;
  ToolchainInfo info;
  Clock::time_point at;
};

bool same_parts(const ToolchainParts& a, const ToolchainParts& b) {
  return a.python == b.python && a.java == b.java && a.javac == b.javac;
}

std::mutex recent_mutex;
std::vector<RecentDetection> recent_detections;  // at most one for each set of parts

}  // namespace

asio::awaitable<ToolchainInfo> recent_toolchain(ToolchainParts parts, ToolchainOptions options,
                                                Duration kept_for) {
  if (kept_for <= Duration::zero()) co_return co_await probe_toolchain(parts, std::move(options));
  // Looked at before the probes run: a tool changed meanwhile makes the grounds differ next time.
  const Clock::time_point now = Clock::now();
  common::Json grounds = toolchain_grounds(options.environment);
  std::vector<std::string> environment = options.environment.entries();
  {
    const std::lock_guard lock(recent_mutex);
    for (const RecentDetection& kept : recent_detections) {
      if (same_parts(kept.parts, parts) && now - kept.at <= kept_for && kept.environment == environment &&
          kept.grounds == grounds) {
        co_return kept.info;
      }
    }
  }
  ToolchainInfo info = co_await probe_toolchain(parts, std::move(options));
  const bool found_all =
      (!parts.python || info.python) && (!parts.java || info.java) && (!parts.javac || info.javac);
  if (found_all) {
    const std::lock_guard lock(recent_mutex);
    std::erase_if(recent_detections,
                  [&](const RecentDetection& kept) { return same_parts(kept.parts, parts); });
    recent_detections.push_back({parts, std::move(environment), std::move(grounds), info, now});
  }
  co_return info;
}

constexpr int kAheadLowerPriority = 10;
// How many of its probes run at once: the Java tools and two Python candidates. More only starve each
// other where every candidate is a version manager's script.
constexpr std::size_t kAheadAtOnce = 4;
// A detection that only checks the kept one stands aside for everything else the computer does.
constexpr int kCheckLowerPriority = 19;

struct ToolchainHeadStart::State : std::enable_shared_from_this<ToolchainHeadStart::State> {
  State(const asio::any_io_executor& executor, ToolchainOptions options, ToolchainKeeping keeping)
      : executor(executor),
        options(std::move(options)),
        keeping(std::move(keeping)),
        ready(executor, Clock::time_point::max()),
        check_timer(executor) {}

  const asio::any_io_executor executor;
  const ToolchainOptions options;
  const ToolchainKeeping keeping;
  asio::steady_timer ready;           // cancelled when the started detection has ended
  asio::steady_timer check_timer;     // until the detection that checks the kept one starts
  std::optional<ToolchainInfo> kept;  // the kept detection, when it rests on this start's grounds
  common::Json kept_record;           // what the profile's file holds, as far as is known
  common::Json grounds;               // what this start's PATH finds, when a detection is kept
  std::optional<ToolchainInfo> answer;
  bool started = false;
  bool shown = false;
  bool checking = false;  // the detection ahead has begun (at once, or once the window was shown)
  bool ended = false;     // with no answer: it failed in itself, and the first question detects anew
  bool taken = false;
  bool answered_kept = false;  // the first question took the kept detection

  // Keeps a whole detection, found on `grounds`, for the next start when it is not what the profile
  // already holds; after what is queued now, so that the answer goes on its way first.
  void keep_later(common::Json grounds, const ToolchainInfo& info) {
    if (keeping.file.empty()) return;
    common::Json record = {{"grounds", std::move(grounds)}, {"toolchain", common::write_value(info)}};
    asio::post(executor, [self = shared_from_this(), record = std::move(record), info] {
      if (record != self->kept_record && keep_toolchain(self->keeping.file, record["grounds"], info) == 0) {
        self->kept_record = record;
      }
    });
  }

  // The detection ahead, with its probes `lower` than the program's priority and `at_once` at a time.
  void detect_ahead(int lower, std::size_t at_once) {
    checking = true;
    asio::co_spawn(
        executor,
        [state = shared_from_this(), lower, at_once]() -> asio::awaitable<void> {
          ToolchainOptions ahead = state->options;
          ahead.lower_priority = lower;
          ahead.at_once = at_once;
          ToolchainInfo found = co_await probe_toolchain(ToolchainParts{}, std::move(ahead));
          state->answer = found;
          state->ended = true;
          state->ready.cancel();
          if (state->answered_kept && state->keeping.changed &&
              common::write_value(found) != common::write_value(*state->kept)) {
            state->keeping.changed(found);
          }
          state->keep_later(state->grounds, found);
        },
        [state = shared_from_this()](std::exception_ptr) {
          state->ended = true;
          state->ready.cancel();
        });
  }

  // Once the window is shown and has had its quiet spell, the detection that checks the kept one.
  void check_kept_when_shown() {
    if (!started || !shown || checking || ended) return;
    checking = true;
    check_timer.expires_after(keeping.check_after_shown);
    check_timer.async_wait([state = shared_from_this()](const std::error_code&) {
      // One probe at a time: beside the window's work a dozen at once would starve each other.
      if (!state->ended) state->detect_ahead(kCheckLowerPriority, 1);
    });
  }
};

ToolchainHeadStart::ToolchainHeadStart(const asio::any_io_executor& executor, ToolchainOptions options,
                                       ToolchainKeeping keeping)
    : state_(std::make_shared<State>(executor, std::move(options), std::move(keeping))) {}

void ToolchainHeadStart::start() {
  asio::post(state_->executor, [state = state_] {
    if (state->started) return;
    state->started = true;
    // A few file lookups along PATH, so a first question that comes now can be answered at once. They are
    // made before the probes run: a tool changed meanwhile makes the grounds differ at the next start.
    if (!state->keeping.file.empty()) {
      state->grounds = toolchain_grounds(state->options.environment);
      state->kept = read_kept_toolchain(state->keeping.file, state->grounds);
      if (state->kept) {
        state->kept_record = {{"grounds", state->grounds}, {"toolchain", common::write_value(*state->kept)}};
      }
    }
    if (state->kept) {
      // The kept detection answers the first question: nothing needs the tools before the window is up.
      state->check_kept_when_shown();
      return;
    }
    // Ahead of any question, its probes (Java runtimes among them) give way to the window's processes
    // starting at the same time.
    state->detect_ahead(kAheadLowerPriority, kAheadAtOnce);
  });
}

void ToolchainHeadStart::shown() {
  asio::post(state_->executor, [state = state_] {
    state->shown = true;
    state->check_kept_when_shown();
  });
}

asio::awaitable<ToolchainInfo> ToolchainHeadStart::detect() {
  const std::shared_ptr<State> state = state_;
  if (!state->taken) {
    state->taken = true;
    // Asked before it started: nothing is ahead, and a start that comes later does nothing.
    if (!state->started) state->started = state->ended = true;
    // The detection ahead still runs: the kept one answers, and the one ahead tells what differs.
    if (!state->ended && state->kept) {
      state->answered_kept = true;
      co_return *state->kept;
    }
    while (!state->ended) {
      state->ready.expires_at(Clock::time_point::max());
      co_await state->ready.async_wait(kNoThrow);
    }
    if (state->answer) {
      ToolchainInfo answer = std::move(*state->answer);
      state->answer.reset();
      co_return answer;
    }
  }
  common::Json grounds =
      state->keeping.file.empty() ? common::Json() : toolchain_grounds(state->options.environment);
  ToolchainInfo found = co_await probe_toolchain(ToolchainParts{}, state->options);
  state->keep_later(std::move(grounds), found);
  co_return found;
}

}  // namespace tavelorn::runner
