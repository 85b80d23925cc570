#pragma once

namespace tavelorn::host {
class Application;

// The dialogs: message, open.
void add_dialog_bridge(Application& app);

}  // namespace tavelorn::host
