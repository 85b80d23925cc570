#include "host/bridges/sql.hpp"

#include "host/application.hpp"

namespace tavelorn::host {

void add_sql_bridge(Application&, std::string, std::vector<Migration>) {}

}  // namespace tavelorn::host
