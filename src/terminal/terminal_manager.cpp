#include "terminal/terminal_manager.hpp"

namespace tavelorn::terminal {

void TerminalManager::close_all_sessions() {
  std::lock_guard lock(mutex_);
  // Sessions arrive with the terminal commands; until then there is nothing to end.
}

}  // namespace tavelorn::terminal
