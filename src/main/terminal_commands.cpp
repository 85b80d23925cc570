/*
 * Registers no names, so the dispatcher gains nothing here.
 */
#include "main/commands.hpp"

namespace tavelorn::shell {

void register_terminal_commands(Dispatcher&, const Services&) {}

}  // namespace tavelorn::shell
