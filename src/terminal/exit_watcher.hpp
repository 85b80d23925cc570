#pragma once

// The exit watcher of a session: waits for its program, ends what is left of the terminal's
// session, cleans up and sends "terminal-exit" last.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "process/process_tree.hpp"
#include "terminal/session_state.hpp"

namespace tavelorn::terminal {

struct WatchJob {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<SessionIo> io;
  std::shared_ptr<process::Child> child;
  EventSink sink;
  std::string session_id;
  std::uint64_t generation = 0;
  std::optional<std::string> temp_folder;
  Duration output_drain{};
  Duration descendants_look{};
  // The session's processes, known while the watcher runs.
  process::RunTree tree;
};

// Exit watcher: waits for the program, cleans up after it, and sends "terminal-exit" after the
// session's last output.
void watch_terminal_exit(WatchJob job);

}  // namespace tavelorn::terminal
