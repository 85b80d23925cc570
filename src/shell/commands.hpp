#pragma once

#include <memory>

#include "completions/completion_engine.hpp"
#include "shell/dispatcher.hpp"
#include "terminal/terminal_manager.hpp"

namespace tavelorn::host {
class Application;
class EventHub;
class SqlBridge;
class WindowStateBridge;
}  // namespace tavelorn::host

namespace tavelorn::runner {
class ToolchainHeadStart;
}

namespace tavelorn::shell {

// The two objects the commands share, created once at start-up.
struct ManagedState {
  std::shared_ptr<terminal::TerminalManager> terminals = std::make_shared<terminal::TerminalManager>();
  std::shared_ptr<completions::CompletionEngine> completions =
      std::make_shared<completions::CompletionEngine>();
};

// What the command bodies reach besides their arguments. `app` and `window_state` are null when
// commands run without a window (the headless test harness); `toolchain`, the detection started
// at launch, is null when there is none (detect_toolchain then always detects anew); `sql`, the bridge
// of the offline cache, is null when there is none (nothing was then kept aside).
struct Services {
  host::EventHub* events = nullptr;
  host::Application* app = nullptr;
  host::WindowStateBridge* window_state = nullptr;
  ManagedState* state = nullptr;
  runner::ToolchainHeadStart* toolchain = nullptr;
  std::shared_ptr<const host::SqlBridge> sql = nullptr;
};

// Puts every own command into the dispatcher's table.
void register_commands(Dispatcher& dispatcher, const Services& services);

// The commands of each area, each in its own file.
void register_workspace_commands(Dispatcher& dispatcher, const Services& services);
void register_runner_commands(Dispatcher& dispatcher, const Services& services);
void register_terminal_commands(Dispatcher& dispatcher, const Services& services);
void register_completion_commands(Dispatcher& dispatcher, const Services& services);

}  // namespace tavelorn::shell
