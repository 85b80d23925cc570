/*
 * Adds no commands: the dispatcher's table stays as it was.
 */
#include "main/commands.hpp"

namespace tavelorn::shell {

void register_completion_commands(Dispatcher&, const Services&) {}

}  // namespace tavelorn::shell
