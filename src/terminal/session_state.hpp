#pragma once

// What a session's two threads and the manager's map share: the session's terminal and queued
// input, the map's entry, the map itself with its lock, and the count of live session threads.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/backlog.hpp"
#include "common/live_count.hpp"
#include "runner/process_runner.hpp"
#include "terminal/foreground.hpp"
#include "terminal/terminal_manager.hpp"

namespace tavelorn::terminal {

using common::UniqueFd;

// Now on the steady clock, in nanoseconds: a time that threads share through an atomic.
inline std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a session's two threads share with its map entry: the terminal's master side (which is
// also the writer of its input), the input queued for a program that does not read yet, and how
// the reader ended.
struct SessionIo {
  UniqueFd master;  // non-blocking
  UniqueFd wake;    // eventfd: input was queued, or the reader is to stop

  // Output sent to the page and not yet taken; its release wakes the reader.
  std::shared_ptr<common::Backlog> backlog;
  // The page's history in lines (start_session), for the reader.
  std::size_t screen_history = 0;

  std::mutex mutex;  // guards the fields below; never held while an event is sent
  std::string pending;
  std::size_t pending_from = 0;
  bool stop = false;
  bool reader_done = false;
  bool waiting_for_page = false;  // the reader's last wait was for the page, not for output
  bool held_back = false;         // it waited for the page since the exit watcher last looked
  std::condition_variable reader_ended;

  // When input was last typed into the terminal, on the steady clock (in nanoseconds; none yet at the
  // minimum): a key the window took before it was typed elsewhere, see note_window_key.
  std::atomic<std::int64_t> input_at{std::numeric_limits<std::int64_t>::min()};

  // Set when the app killed the program (replaced, killed or closed), not when it ended by itself.
  std::atomic<bool> torn_down{false};

  std::size_t queued() const { return pending.size() - pending_from; }

  void wake_reader() {
    const std::uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Writes queued input as far as the terminal takes it now; with `mutex` held.
  void flush_pending() {
    while (queued() > 0) {
      const ssize_t written = ::write(master.get(), pending.data() + pending_from, queued());
      if (written > 0) {
        pending_from += static_cast<std::size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) break;
      // The terminal takes no more input: its program is gone, and so is the input's purpose.
      pending_from = pending.size();
    }
    if (pending_from == pending.size()) {
      pending.clear();
      pending_from = 0;
      if (pending.capacity() > (std::size_t{1} << 16)) pending.shrink_to_fit();
    } else if (pending_from >= (std::size_t{1} << 16) && pending_from * 2 >= pending.size()) {
      pending.erase(0, pending_from);
      pending_from = 0;
    }
  }
};

// The map's value. Leaving the map (replaced, removed or discarded with it) tears it down: the
// program is killed, the outcome ignored, then the terminal, its writer and the kill handle are
// released in that order.
struct Session {
  Session(std::uint64_t generation, std::shared_ptr<SessionIo> io, std::shared_ptr<process::Child> killer,
          std::optional<ProgramIdentity> started_as = std::nullopt)
      : generation(generation),
        io(std::move(io)),
        killer(std::move(killer)),
        started_as(std::move(started_as)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (killer && !killer->reaped()) {
      io->torn_down = true;
      killer->signal_group(SIGKILL);
    }
    io.reset();
    killer.reset();
  }

  const std::uint64_t generation;  // tells a session from one that replaced it under the same id
  std::shared_ptr<SessionIo> io;
  std::shared_ptr<process::Child> killer;
  // What the program ran when it was started (see foreground_of).
  const std::optional<ProgramIdentity> started_as;
};

struct TerminalManager::Shared {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Session>, std::less<>> sessions;
  bool broken = false;  // an operation failed while holding the lock: the map is not trusted again
  std::uint64_t next_generation = 1;
  // The manager is going: readers that wait for a page are stopped rather than waited for.
  std::atomic<bool> closing{false};

  // Events pass this gate; the manager's end closes it, so that no thread reaches a sink whose
  // owner is gone.
  std::shared_mutex gate;
  bool gate_open = true;

  common::LiveCount threads;  // the sessions' threads

  void emit(const EventSink& sink, std::string_view name, common::Json payload, common::Hold hold = {}) {
    if (!sink) return;
    std::shared_lock lock(gate);
    if (!gate_open) return;
    try {
      sink(std::string(name), std::move(payload), std::move(hold));
    } catch (...) {
      // A failure to send is ignored.
    }
  }
};

using Shared = TerminalManager::Shared;

// The map's lock; an exception that leaves while it is held marks the map broken.
class MapLock {
 public:
  explicit MapLock(Shared& shared)
      : shared_(shared), lock_(shared.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~MapLock() {
    if (std::uncaught_exceptions() > exceptions_) shared_.broken = true;
  }
  MapLock(const MapLock&) = delete;
  MapLock& operator=(const MapLock&) = delete;

 private:
  Shared& shared_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

// Counts a session thread as live from before it starts until its work is done.
class ThreadTicket {
 public:
  explicit ThreadTicket(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    shared_->threads.add();
  }
  ThreadTicket(ThreadTicket&& other) noexcept = default;
  ThreadTicket& operator=(ThreadTicket&&) = delete;
  ~ThreadTicket() {
    if (shared_) shared_->threads.done();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavelorn::terminal
