#include "host/bridges/updater.hpp"

#include "host/application.hpp"

namespace tavelorn::host {

void add_updater_bridge(Application&) {}

}  // namespace tavelorn::host
