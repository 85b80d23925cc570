#include <asio/awaitable.hpp>

#include "common/records.hpp"
#include "shell/commands.hpp"
#include "runner/records.hpp"
#include "runner/run_program.hpp"
#include "runner/toolchain.hpp"

namespace tavelorn::shell {
namespace {

asio::awaitable<Outcome> detect_toolchain(Call) {
  co_return Value(common::write_value(co_await runner::probe_toolchain()));
}

asio::awaitable<Outcome> run_program(Call call) {
  // An unreadable request fails the command (the dispatcher answers with the text) before anything runs.
  runner::RunRequest request = runner::parse_run_request(call.json(), call.name);
  co_return Value(common::write_value(co_await runner::run_program(std::move(request))));
}

}  // namespace

void register_runner_commands(Dispatcher& dispatcher, const Services&) {
  dispatcher.add_task("detect_toolchain", detect_toolchain);
  dispatcher.add_task("run_program", run_program);
}

}  // namespace tavelorn::shell
