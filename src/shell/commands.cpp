#include "shell/commands.hpp"

#include "host/application.hpp"
#include "runner/toolchain.hpp"
#include "shell/main_window.hpp"

namespace tavelorn::shell {

void register_commands(Dispatcher& dispatcher, const Services& services) {
  register_workspace_commands(dispatcher, services);
  register_runner_commands(dispatcher, services);
  register_terminal_commands(dispatcher, services);
  register_completion_commands(dispatcher, services);
  dispatcher.add(
      "show_main_window",
      [services](const Call& call) -> Outcome {
        // The window argument comes first: the calling page must be the window's one web view.
        host::Application* app = services.app;
        if (!app || call.window != host::kMainWindow || !app->main_window() || !services.window_state) {
          return common::fail("current webview is not a WebviewWindow");
        }
        const auto background = call.arg<std::optional<std::string>>("background");
        const auto shown = show_main_window(app->main_window(), app->main_web_view(), background,
                                            *services.window_state, call.window);
        if (!shown) return shown.failure();
        // The tools are asked once the window is up, where the kept detection answered the boot.
        if (services.toolchain) services.toolchain->shown();
        return nothing();
      },
      Runs::main_loop);
}

}  // namespace tavelorn::shell
