#pragma once

// The reader thread of a session: the terminal's output to the page, queued input to the terminal.

#include <memory>
#include <string>

#include "terminal/session_state.hpp"

namespace tavelorn::terminal {

// A key reached the window. A reader whose terminal floods with lines that are being left out reads
// nothing while such keys come, unless its terminal was written to since (the key was typed there).
void note_window_key();

// Reader thread: forwards every read as one event and writes queued input when the terminal takes
// it. While the page has more than the backlog limit of its output still to take, it reads
// nothing (input is still written). Ends when the terminal's other side is closed for good, or
// when told to stop.
void forward_terminal_output(std::shared_ptr<Shared> shared, std::shared_ptr<SessionIo> io, EventSink sink,
                             std::string session_id);

}  // namespace tavelorn::terminal
