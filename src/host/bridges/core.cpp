#include "host/bridges/core.hpp"

#include "host/application.hpp"

namespace tavelorn::host {

void add_core_bridges(Application&) {}

}  // namespace tavelorn::host
