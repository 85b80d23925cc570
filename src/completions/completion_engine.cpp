/*
 * Answers completion requests through one long-lived helper process kept in `slot_`, reused while
 * interpreter and work folder match. The lock guard is a local of the coroutine, held from the
 * slot check to the parsed reply and released on whichever return is taken, so the lines of two
 * requests do not interleave. timed_exchange() races the helper against a timer, and end_session()
 * empties the slot when the helper can no longer be relied on to answer in step.
 */
#include "completions/completion_engine.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tavelorn::completions {

asio::awaitable<common::Result<PythonCompletionResponse>> CompletionEngine::python_completions(
    PythonCompletionRequest request) {
  // Everything up to the request line is settled before waiting for the lock.
  auto location = locate_document(request);
  if (!location) co_return location.failure();
  auto interpreter = choose_interpreter(location.value(), request);
  if (!interpreter) co_return interpreter.failure();
  const std::string line = request_line(request, location->document_path);

  AsyncFifoLock::Guard guard = co_await lock_.lock();

  if (slot_ && (slot_->interpreter() != interpreter.value() ||
                !same_folder(slot_->work_folder(), location->work_folder))) {
    end_session();
  }
  if (!slot_) {
    // The slot is filled only after a successful start, so a failure leaves it empty and the next
    // request tries again.
    auto started = co_await start_helper(interpreter.value(), location->work_folder, timings_.ready_wait);
    if (!started) co_return started.failure();
    slot_ = std::move(started.value());
  }

  ExchangeResult exchanged = co_await timed_exchange(*slot_, line);
  // A timeout gets no second try; a failed exchange does, with a full time limit of its own.
  if (exchanged.kind == ExchangeResult::Kind::timed_out) {
    end_session();
    co_return unavailable_response();
  }
  if (exchanged.kind == ExchangeResult::Kind::failed) {
    // The helper is gone or broken: one more try with a fresh one.
    end_session();
    auto started = co_await start_helper(interpreter.value(), location->work_folder, timings_.ready_wait);
    if (!started) co_return started.failure();
    slot_ = std::move(started.value());
    exchanged = co_await timed_exchange(*slot_, line);
    if (exchanged.kind != ExchangeResult::Kind::reply) {
      end_session();
      co_return unavailable_response();
    }
  }

  auto response = parse_completion_reply(exchanged.text);
  if (!response) {
    // Out of step with its requests: what it writes next might be taken for the next reply.
    end_session();
    co_return common::fail(std::string(kInvalidCompletionResult) + response.error());
  }
  co_return std::move(response.value());
}

asio::awaitable<ExchangeResult> CompletionEngine::timed_exchange(CompletionSession& session,
                                                                 const std::string& line) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timings_.exchange_limit);
  // The first to finish cancels the other. as_tuple makes the timer return its error code instead
  // of throwing, and index 1 means the timer won.
  auto outcome = co_await (session.exchange(line) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return ExchangeResult{ExchangeResult::Kind::timed_out, {}};
  co_return std::move(std::get<0>(outcome));
}

// Call with the lock held. The slot is emptied before end() runs, so it does not keep a session
// that is being ended.
void CompletionEngine::end_session() {
  if (!slot_) return;
  std::unique_ptr<CompletionSession> session = std::move(slot_);
  session->end();
}

void CompletionEngine::shutdown_completion_engine() {
  AsyncFifoLock::Guard guard = lock_.try_lock();
  if (!guard) return;  // a request is talking to the helper: leave it running
  end_session();
}

// The guard is released on return, so the helper may be replaced or ended by the time the caller
// uses the id.
std::optional<pid_t> CompletionEngine::idle_helper_pid() {
  AsyncFifoLock::Guard guard = lock_.try_lock();
  if (!guard || !slot_) return std::nullopt;
  return slot_->pid();
}

}  // namespace tavelorn::completions
