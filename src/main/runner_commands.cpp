/*
 * Leaves the dispatcher untouched, adding no command names to it.
 */
#include "main/commands.hpp"

namespace tavelorn::shell {

void register_runner_commands(Dispatcher&, const Services&) {}

}  // namespace tavelorn::shell
