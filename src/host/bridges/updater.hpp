#pragma once

namespace tavelorn::host {
class Application;

// The updater: check, download_and_install.
void add_updater_bridge(Application& app);

}  // namespace tavelorn::host
