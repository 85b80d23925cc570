#pragma once

namespace tavelorn::host {
class Application;

// The host's own bridges besides the application bridge: events, window controls and the rest of
// the core commands the main window is granted.
void add_core_bridges(Application& app);

}  // namespace tavelorn::host
