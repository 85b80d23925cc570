#pragma once

namespace tavelorn::host {
class Application;

// The OS information.
void add_os_bridge(Application& app);

}  // namespace tavelorn::host
