#pragma once

#include "completions/completion_engine.hpp"
#include "terminal/terminal_manager.hpp"

namespace tavelorn::shell {

// When the window is asked to close: end every terminal session, then the completion helper when
// no request is using it. Never holds the close back. Main thread.
void on_close_requested(terminal::TerminalManager& terminals, completions::CompletionEngine& completions);

}  // namespace tavelorn::shell
