#include "host/bridges/http.hpp"

#include "host/application.hpp"

namespace tavelorn::host {

void add_http_bridge(Application&) {}

}  // namespace tavelorn::host
