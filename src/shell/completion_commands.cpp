#include <asio/awaitable.hpp>

#include "common/records.hpp"
#include "completions/completion_engine.hpp"
#include "completions/records.hpp"
#include "shell/commands.hpp"

namespace tavelorn::shell {
namespace {

asio::awaitable<Outcome> python_completions(std::shared_ptr<completions::CompletionEngine> engine,
                                            Call call) {
  // The arguments in order: the managed engine, then "request". An unreadable request throws the
  // argument error text, which the dispatcher answers with; nothing has started by then.
  completions::PythonCompletionRequest request =
      completions::parse_python_completion_request(call.json(), call.name);
  auto completed = co_await engine->python_completions(std::move(request));
  if (!completed) co_return completed.failure();
  co_return Value(common::write_value(completed.value()));
}

}  // namespace

void register_completion_commands(Dispatcher& dispatcher, const Services& services) {
  std::shared_ptr<completions::CompletionEngine> engine = services.state->completions;
  dispatcher.add_task("python_completions",
                      [engine](Call call) { return python_completions(engine, std::move(call)); });
}

}  // namespace tavelorn::shell
