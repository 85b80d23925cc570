#include "host/bridges/drag.hpp"

#include "host/application.hpp"

namespace tavelorn::host {

void add_drag_bridge(Application&) {}

}  // namespace tavelorn::host
