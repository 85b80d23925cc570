#pragma once

// The completion service's shared state: the slot for the one helper that may be running, behind
// an asynchronous lock with one permit whose waiters are served in arrival order.
//
// A request locates its document, chooses its interpreter and fixes its request line without the
// lock; then it waits for the lock and holds it until its reply is read: it replaces a helper with
// another interpreter or work folder, starts one when the slot is empty, and exchanges one line
// each way within the time limit. When the exchange fails (the helper has exited, say) a fresh
// helper is started and the request sent once more. A helper that runs out of time, fails on the
// retry or answers with a line that cannot be read is ended, so that no reply can arrive late and
// be taken for the answer to the next request.

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "completions/fifo_lock.hpp"
#include "completions/helper_process.hpp"
#include "completions/records.hpp"
#include "completions/reply_reader.hpp"

namespace tavelorn::completions {

inline constexpr std::string_view kInvalidCompletionResult = "invalid completion result: ";

struct EngineTimings {
  process::Duration ready_wait = kReadyWait;                   // for a helper's ready line
  process::Duration exchange_limit = std::chrono::seconds(6);  // for one request and its reply
};

class CompletionEngine {
 public:
  explicit CompletionEngine(EngineTimings timings = {}) : timings_(timings) {}
  CompletionEngine(const CompletionEngine&) = delete;
  CompletionEngine& operator=(const CompletionEngine&) = delete;
  // A helper still in the slot is killed and reaped.
  ~CompletionEngine() = default;

  // The completions at the request's position: the helper's reply as read, the "unavailable"
  // answer when no reply came in time, or the text the command fails with. Runs on the caller's
  // executor; any number may be in flight.
  asio::awaitable<common::Result<PythonCompletionResponse>> python_completions(
      PythonCompletionRequest request);

  // Ends the helper when no request holds the engine; never waits, never fails. Any thread.
  void shutdown_completion_engine();

  // The process id of the helper in the slot, when no request holds the engine and one runs.
  std::optional<pid_t> idle_helper_pid();

 private:
  asio::awaitable<ExchangeResult> timed_exchange(CompletionSession& session, const std::string& line);
  void end_session();

  const EngineTimings timings_;
  AsyncFifoLock lock_;
  std::unique_ptr<CompletionSession> slot_;  // guarded by lock_
};

}  // namespace tavelorn::completions
