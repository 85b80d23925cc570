#pragma once

#include <memory>
#include <mutex>

namespace tavelorn::terminal {

// The terminal sessions by session id, behind one mutex. Shared by reference counting between the
// commands, every session's exit watcher and the window-close hook.
class TerminalManager {
 public:
  // Ends every session, waiting for the map's lock. Never fails.
  void close_all_sessions();

 private:
  std::mutex mutex_;
};

}  // namespace tavelorn::terminal
