/*
 * Turns the page's terminal requests into calls on the shared TerminalManager and its answers into
 * command outcomes. Spawn, write, resize and kill are synchronous commands, while an interactive
 * run is a task that can suspend. Spawned shells and interactive runs each get a sink that emits
 * their events through the application's hub, so output reaches the page separately from the
 * command's answer.
 */
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ipc.hpp"
#include "runner/records.hpp"
#include "shell/commands.hpp"
#include "terminal/interactive_run.hpp"
#include "terminal/shell_terminal.hpp"
#include "terminal/terminal_manager.hpp"

namespace tavelorn::shell {
namespace {

using OptionalSize = std::optional<std::uint16_t>;

// The sessions' events go to every listener of the page.
terminal::EventSink event_sink(host::EventHub* events) {
  if (events == nullptr) return {};
  // The sink keeps a bare pointer, so the hub must outlive whatever holds the sink.
  return [events](std::string name, common::Json payload, common::Hold hold) {
    events->emit(std::move(name), std::move(payload), std::move(hold));
  };
}

// The managed TerminalManager, borrowed for one command.
std::shared_ptr<terminal::TerminalManager> terminals(const ManagedState* state) {
  // Returning a copy of the shared pointer keeps the manager alive until the command ends.
  return state->terminals;
}

// The call is taken by value because the coroutine frame must own it across suspension.
asio::awaitable<Outcome> run_interactive(ManagedState* state, host::EventHub* events, Call call) {
  std::shared_ptr<terminal::TerminalManager> manager = terminals(state);
  std::string session_id = call.arg<std::string>("sessionId");
  runner::InteractiveRunRequest request = runner::parse_interactive_run_request(call.json(), call.name);
  // Workspace and history are read from the call's own arguments and set on the parsed request; an
  // absent history becomes 0.
  request.workspace = call.arg<std::optional<runner::RunWorkspace>>("workspace");
  request.screen_history = call.arg<std::optional<std::uint32_t>>("history").value_or(0);
  common::Status started = co_await terminal::run_interactive(std::move(manager), event_sink(events),
                                                              std::move(session_id), std::move(request));
  co_return answer(started);
}

}  // namespace

void register_terminal_commands(Dispatcher& dispatcher, const Services& services) {
  ManagedState* state = services.state;
  host::EventHub* events = services.events;

  dispatcher.add("terminal_spawn", [state, events](const Call& call) {
    const auto manager = terminals(state);
    auto session_id = call.arg<std::string>("sessionId");
    const auto root = call.arg<std::string>("root");
    // Either dimension may be absent here and is passed on as an empty optional, whereas
    // terminal_resize reads both as plain numbers.
    const auto cols = call.arg<OptionalSize>("cols");
    const auto rows = call.arg<OptionalSize>("rows");
    // The lines the page's screen keeps in its history, where it says.
    const auto history = call.arg<std::optional<std::uint32_t>>("history").value_or(0);
    return answer(terminal::spawn_shell_terminal(*manager, event_sink(events), std::move(session_id), root,
                                                 cols, rows, terminal::base_environment(), history));
  });
  dispatcher.add("terminal_write", [state](const Call& call) {
    const auto manager = terminals(state);
    const auto session_id = call.arg<std::string>("sessionId");
    const auto data = call.arg<std::vector<std::uint8_t>>("data");
    // With whenIdle (a command line for a shell), the answer says whether the bytes were typed: true,
    // false while a program has the terminal, "shell" while another shell started inside it has it,
    // "long" for a line longer than the terminal takes.
    if (call.arg<std::optional<bool>>("whenIdle").value_or(false)) {
      // Only a failed write is answered as a failure. A write held back is a successful answer
      // carrying its reason: with whenIdle true and a program in the terminal, the page receives
      // false, not an error.
      const common::Result<terminal::IdleWrite> written = manager->write_when_idle(session_id, data);
      if (!written) return Outcome(written.failure());
      switch (written.value()) {
        case terminal::IdleWrite::typed:
          return Outcome(Value(host::Json(true)));
        case terminal::IdleWrite::program:
          return Outcome(Value(host::Json(false)));
        case terminal::IdleWrite::inner_shell:
          return Outcome(Value(host::Json("shell")));
        case terminal::IdleWrite::too_long:
          return Outcome(Value(host::Json("long")));
      }
    }
    // Without whenIdle the bytes go to the session whoever has the terminal, so keys typed into a
    // running program still reach it.
    return answer(manager->write(session_id, data));
  });
  dispatcher.add("terminal_resize", [state](const Call& call) {
    const auto manager = terminals(state);
    const auto session_id = call.arg<std::string>("sessionId");
    const auto cols = call.arg<std::uint16_t>("cols");
    const auto rows = call.arg<std::uint16_t>("rows");
    return answer(manager->resize(session_id, cols, rows));
  });
  dispatcher.add("terminal_kill", [state](const Call& call) {
    const auto manager = terminals(state);
    const auto session_id = call.arg<std::string>("sessionId");
    return answer(manager->kill(session_id));
  });
  // This lambda is no coroutine itself: it hands its captures over as parameters, so the suspended
  // run doesn't depend on the lambda's lifetime.
  dispatcher.add_task("run_interactive",
                      [state, events](Call call) { return run_interactive(state, events, std::move(call)); });
}

}  // namespace tavelorn::shell
