#include "shell/commands.hpp"

#include "host/application.hpp"
#include "host/bridges/sql.hpp"
#include "runner/toolchain.hpp"
#include "shell/main_window.hpp"

namespace tavelorn::shell {
namespace {

constexpr std::string_view kOfflineCache = "sqlite:tavelorn.db";

// What the loads of the offline cache kept aside to go on with a new one, oldest first.
host::Json kept_aside_entries(const host::SqlBridge* sql) {
  host::Json entries = host::Json::array();
  if (!sql) return entries;
  for (const host::KeptAside& kept : sql->kept_aside(std::string(kOfflineCache))) {
    entries.push_back(
        {{"kind", kept.kind}, {"path", kept.path}, {"keptAs", kept.kept_as}, {"reason", kept.reason}});
  }
  return entries;
}

}  // namespace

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
  dispatcher.add("list_kept_aside_entries", [sql = services.sql](const Call&) -> Outcome {
    return Value(kept_aside_entries(sql.get()));
  });
}

}  // namespace tavelorn::shell
