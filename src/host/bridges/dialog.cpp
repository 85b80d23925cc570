#include "host/bridges/dialog.hpp"

#include "host/application.hpp"

namespace tavelorn::host {

void add_dialog_bridge(Application&) {}

}  // namespace tavelorn::host
