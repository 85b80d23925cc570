#pragma once

namespace tavelorn::host {
class Application;

// The drag-out: start_drag.
void add_drag_bridge(Application& app);

}  // namespace tavelorn::host
