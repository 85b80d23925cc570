#pragma once

namespace tavelorn::host {
class Application;

// The process: restart.
void add_process_bridge(Application& app);

}  // namespace tavelorn::host
