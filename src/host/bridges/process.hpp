#pragma once

namespace tavelorn::host {
class Application;

// The process: restart. The executable and its arguments are taken when the bridge is added (at
// start-up). restart answers null, closes the window "main" as the user would (its close hooks
// run) and ends the main loop; once the application has been torn down, the same executable is
// started again with the same arguments, in the same session, and this process ends.
void add_process_bridge(Application& app);

}  // namespace tavelorn::host
