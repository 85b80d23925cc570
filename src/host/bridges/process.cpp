#include "host/bridges/process.hpp"

#include "host/application.hpp"

namespace tavelorn::host {

void add_process_bridge(Application&) {}

}  // namespace tavelorn::host
