/*
 * Looks a call up by exact name, wraps its body in a job that sends the reply, and hands the job
 * to the place its entry names: a coroutine on the runtime for a task, else the main loop, a new
 * thread or the command thread. Both routes turn a standard exception into a failure and pass the
 * outcome through to_answer, so the page gets a text rather than silence. The table has no lock,
 * so commands have to be registered before another thread can dispatch.
 */
#include "shell/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace tavelorn::shell {
namespace {

// The failure a body's exception stands for: an argument that could not be read fails with its
// own text; anything the body did not expect, with the exception's text.
common::Failure thrown_failure(const std::exception& error) {
  // These two types are tried first because they carry a ready failure; what() is the fallback for
  // the rest.
  if (const auto* failed = dynamic_cast<const common::CommandFailure*>(&error)) return failed->failure();
  if (const auto* unread = dynamic_cast<const common::ReadError*>(&error)) return unread->failure();
  return common::fail(error.what());
}

}  // namespace

void Dispatcher::add(std::string name, Body body, Runs runs) {
  // Adding a name again replaces its earlier entry, whether that was a body or a task.
  table_.insert_or_assign(std::move(name), Entry{std::move(body), nullptr, runs});
}

void Dispatcher::add_task(std::string name, TaskBody body) {
  table_.insert_or_assign(std::move(name), Entry{nullptr, std::move(body), Runs::command_thread});
}

host::Answer to_answer(Outcome outcome) {
  if (!outcome) return outcome.failure();
  return std::visit([](auto&& value) -> host::Answer { return std::move(value); },
                    std::move(outcome).value());
}

Outcome run_body(const Body& body, const Call& call) {
  try {
    return body(call);
  } catch (const std::exception& error) {
    return thrown_failure(error);
  }
}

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
          Outcome outcome = nothing();
          try {
            // The task takes the call by value, because it may still be suspended after dispatch
            // has returned.
            outcome = co_await task(std::move(call));
          } catch (const std::exception& error) {
            outcome = thrown_failure(error);
          }
          reply.send(to_answer(std::move(outcome)));
        },
        asio::detached);
    return true;
  }
  auto job = [body = entry.body, call = std::move(call), reply] {
    reply.send(to_answer(run_body(body, call)));
  };
  switch (entry.runs) {
    case Runs::main_loop:
      host::on_main_loop(std::move(job));
      break;
    case Runs::own_thread:
      try {
        std::thread(std::move(job)).detach();
      } catch (const std::system_error& error) {
        // The job took its own copy of the reply, so this one can still answer when no thread
        // could be started.
        reply.send(to_answer(common::fail(error.what())));
      }
      break;
    case Runs::command_thread:
      commands_.post(std::move(job));
      break;
  }
  return true;
}

}  // namespace tavelorn::shell
