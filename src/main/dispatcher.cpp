/*
 * Maps command names to bodies and runs each invocation where its entry says: on the main loop, on
 * a thread of its own, on the serial command thread, or as a coroutine on the async runtime. The
 * answer goes back through the invocation's reply, with a std::exception turned into a failure.
 * The table has no lock here, so registration has to be over before another thread dispatches.
 */
#include "main/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <system_error>
#include <thread>

namespace tavelorn::shell {

// A later registration under the same name replaces the earlier one. An entry holds either a body
// or a task, and dispatch tells them apart by whether the task is set.
void Dispatcher::add(std::string name, Body body, Runs runs) {
  table_.insert_or_assign(std::move(name), Entry{std::move(body), nullptr, runs});
}

void Dispatcher::add_task(std::string name, TaskBody body) {
  table_.insert_or_assign(std::move(name), Entry{nullptr, std::move(body), Runs::command_thread});
}

// Catching here matters on the worker threads, where an escaping exception would end the process.
host::Answer run_body(const Body& body, const Call& call) {
  try {
    return body(call);
  } catch (const common::CommandFailure& error) {
    return failure(error.what());
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

// False means the name is unknown and nothing was sent, so the caller still owes an answer. True
// means the call was handed over, not that it has finished.
bool Dispatcher::dispatch(host::Invocation invocation) {
  const auto found = table_.find(invocation.name);
  if (found == table_.end()) return false;
  const Entry& entry = found->second;
  Call call{std::move(invocation.name), std::move(invocation.args), std::move(invocation.window)};
  host::Reply reply = std::move(invocation.reply);

  if (entry.task) {
    asio::co_spawn(
        runtime_.context(),
        [task = entry.task, call = std::move(call), reply]() mutable -> asio::awaitable<void> {
          host::Answer answer = host::Json(nullptr);
          try {
            answer = co_await task(std::move(call));
          } catch (const std::exception& error) {
            answer = failure(error.what());
          }
          reply.send(std::move(answer));
        },
        asio::detached);
    return true;
  }
  // The reply is copied, not moved, into the job: if the thread cannot start, the job is already
  // moved from and the outer copy sends the failure.
  auto job = [body = entry.body, call = std::move(call), reply] { reply.send(run_body(body, call)); };
  switch (entry.runs) {
    case Runs::main_loop:
      host::on_main_loop(std::move(job));
      break;
    case Runs::own_thread:
      try {
        std::thread(std::move(job)).detach();
      } catch (const std::system_error& error) {
        reply.send(failure(error.what()));
      }
      break;
    case Runs::command_thread:
      commands_.post(std::move(job));
      break;
  }
  return true;
}

}  // namespace tavelorn::shell
