#include <asio/awaitable.hpp>

#include "common/records.hpp"
#include "runner/records.hpp"
#include "runner/run_program.hpp"
#include "runner/toolchain.hpp"
#include "shell/commands.hpp"

namespace tavelorn::shell {
namespace {

asio::awaitable<Outcome> detect_toolchain(runner::ToolchainHeadStart* head_start) {
  // The boot's question takes the detection kept from the last start when it still holds (the tools are
  // asked once the window is shown), else the one that started with the program; a later one (looking
  // again from the settings) detects anew.
  // (No co_await inside a conditional expression: GCC 12 destroys its result twice.)
  runner::ToolchainInfo info;
  if (head_start) {
    info = co_await head_start->detect();
  } else {
    info = co_await runner::probe_toolchain();
  }
  co_return Value(common::write_value(info));
}

asio::awaitable<Outcome> run_program(Call call) {
  // An unreadable request fails the command (the dispatcher answers with the text) before anything runs.
  runner::RunRequest request = runner::parse_run_request(call.json(), call.name);
  co_return Value(common::write_value(co_await runner::run_program(std::move(request))));
}

}  // namespace

void register_runner_commands(Dispatcher& dispatcher, const Services& services) {
  dispatcher.add_task("detect_toolchain",
                      [head_start = services.toolchain](Call) { return detect_toolchain(head_start); });
  dispatcher.add_task("run_program", run_program);
}

}  // namespace tavelorn::shell
