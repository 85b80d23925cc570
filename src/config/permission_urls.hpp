#pragma once

// The fetch addresses: the parser of absolute http and https addresses and the URL patterns of the
// HTTP fetch bridge's scope, shared by the grants (which carry the patterns) and the fetch check.

#include <string_view>
#include <vector>

#include "config/permissions.hpp"

namespace tavelorn::config {

// The allowed address patterns of the fetch bridge: `service_origin` + "/*" and the loopback
// service. Throws std::invalid_argument when the origin is not scheme://host[:port] alone.
std::vector<ScopeValue> fetch_scope_values(std::string_view service_origin);

}  // namespace tavelorn::config
