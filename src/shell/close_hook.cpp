/*
 * Ends the terminal sessions first, then tells the completion engine to shut down.
 */
#include "shell/close_hook.hpp"

namespace tavelorn::shell {

void on_close_requested(terminal::TerminalManager& terminals, completions::CompletionEngine& completions) {
  terminals.close_all_sessions();
  completions.shutdown_completion_engine();
}

}  // namespace tavelorn::shell
