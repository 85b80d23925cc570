#pragma once

#include <vector>

#include "host/bridges/sql.hpp"

namespace tavelorn::shell {

// The offline cache's schema migrations, in version order.
std::vector<host::Migration> offline_cache_migrations();

}  // namespace tavelorn::shell
