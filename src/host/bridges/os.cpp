#include "host/bridges/os.hpp"

#include "host/application.hpp"

namespace tavelorn::host {

void add_os_bridge(Application&) {}

}  // namespace tavelorn::host
