#pragma once

// The core bridges' parts that add_core_bridges puts together.

namespace tavelorn::host {
class Application;

// event: listen, unlisten, emit and emit_to.
void add_event_bridge(Application& app);

// window: the controls and queries of the window "main".
void add_window_bridge(Application& app);

}  // namespace tavelorn::host
