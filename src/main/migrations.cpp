/*
 * Hands back an empty list, so there are no migrations to apply.
 */
#include "main/migrations.hpp"

namespace tavelorn::shell {

std::vector<host::Migration> offline_cache_migrations() {
  return {};
}

}  // namespace tavelorn::shell
