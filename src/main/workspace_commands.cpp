#include "main/commands.hpp"

namespace tavelorn::shell {

void register_workspace_commands(Dispatcher&, const Services&) {}

}  // namespace tavelorn::shell
