// TerminalManager: the map of sessions by id, and the operations the commands call on it.

#include "terminal/terminal_manager.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "common/temp_base.hpp"
#include "common/text.hpp"
#include "process/process_tree.hpp"
#include "terminal/exit_watcher.hpp"
#include "terminal/foreground.hpp"
#include "terminal/output_reader.hpp"
#include "terminal/session_state.hpp"

namespace tavelorn::terminal {
namespace {

common::Failure with_error(std::string_view text, int error) {
  return common::fail(std::string(text) + common::os_error_text(error));
}

// Removes the session started as `generation` if the map still holds it, tearing it down.
void remove_own(Shared& shared, const std::string& session_id, std::uint64_t generation) {
  MapLock lock(shared);
  if (shared.broken) return;
  const auto found = shared.sessions.find(session_id);
  if (found != shared.sessions.end() && found->second && found->second->generation == generation) {
    shared.sessions.erase(found);
  }
}

// Writes what the terminal takes now and queues the rest for the session's reader thread; with the
// map's lock held.
common::Status type_into(SessionIo& io, std::span<const std::uint8_t> data, std::size_t queue_limit) {
  io.input_at.store(steady_now_ns(), std::memory_order_relaxed);
  std::lock_guard io_lock(io.mutex);
  if (io.reader_done) return with_error(kCannotWrite, EIO);
  if (io.queued() + data.size() > queue_limit) {
    return with_error(kCannotWrite, EAGAIN);
  }
  std::size_t done = 0;
  if (io.queued() == 0) {
    while (done < data.size()) {
      const ssize_t written = ::write(io.master.get(), data.data() + done, data.size() - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) break;
      return with_error(kCannotWrite, written < 0 ? errno : EIO);
    }
  }
  if (done < data.size()) {
    // The program is not reading yet: its reader thread writes the rest as it does.
    io.pending.append(reinterpret_cast<const char*>(data.data()) + done, data.size() - done);
    io.wake_reader();
  }
  return {};
}

}  // namespace

TerminalManager::TerminalManager() : TerminalManager(TerminalOptions{}) {}

TerminalManager::TerminalManager(TerminalOptions options)
    : options_(options), shared_(std::make_shared<Shared>()) {}

TerminalManager::~TerminalManager() {
  shared_->closing = true;
  close_all_sessions();
  wait_until_idle(options_.shutdown_wait);
  std::unique_lock gate(shared_->gate);
  shared_->gate_open = false;
}

common::Status TerminalManager::start_session(EventSink events, std::string session_id, PtyCommand command,
                                              std::optional<std::uint16_t> cols,
                                              std::optional<std::uint16_t> rows,
                                              std::optional<std::string> temp_folder,
                                              std::size_t screen_history) {
  if (common::trim_white_space(session_id).empty()) return common::fail(std::string(kSessionIdEmpty));

  // Every process the session starts carries its tag, and one whose parent ends comes back to us: the
  // exit watcher ends the whole tree, also what left the terminal's session (setsid, a daemon).
  // One that drops the tag is still found by the terminal it holds or by when it began.
  process::RunTree tree;
  command.environment.set(process::kRunTreeVariable, tree.tag());
  process::become_child_subreaper();

  Pty pty;
  if (const int error = pty.open(terminal_size(cols, rows)); error != 0)
    return with_error(kCannotCreate, error);
  tree.set_terminal(pty.child_path());
  process::SpawnResult started = spawn_in_pty(pty, command);
  if (!started.spawned) return with_error(kCannotStart, started.error);
  // One handle serves both: the watcher waits on it while the map's entry may kill through it.
  const std::shared_ptr<process::Child> child = std::move(started.spawned->child);
  // What the program is now, before it can have replaced itself with another (a command line is
  // typed only while it still is the shell that was started).
  std::optional<ProgramIdentity> started_as = started_program(child->pid());

  auto io = std::make_shared<SessionIo>();
  io->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!io->wake) return with_error(kCannotRead, errno);
  io->backlog = common::Backlog::create(options_.output_backlog_limit, [weak = std::weak_ptr<SessionIo>(io)] {
    if (const auto io = weak.lock()) io->wake_reader();
  });
  io->screen_history = screen_history;
  io->master = pty.take_master();
  const int flags = ::fcntl(io->master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(io->master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return with_error(kCannotWrite, errno);
  }

  std::uint64_t generation = 0;
  {
    MapLock lock(*shared_);
    if (shared_->broken) return common::fail(std::string(kManagerUnavailable));
    generation = shared_->next_generation++;
    auto session = std::make_unique<Session>(generation, io, child, std::move(started_as));
    std::unique_ptr<Session> replaced = std::exchange(shared_->sessions[session_id], std::move(session));
    replaced.reset();  // torn down before the lock is released
  }

  // A thread that cannot be started fails the start (the program is killed), rather than ending
  // the whole application with the user's unsaved work.
  try {
    std::thread([ticket = ThreadTicket(shared_), shared = shared_, io, sink = events,
                 id = session_id]() mutable {
      forward_terminal_output(std::move(shared), std::move(io), std::move(sink), std::move(id));
    }).detach();
  } catch (const std::system_error&) {
    remove_own(*shared_, session_id, generation);
    return common::fail(std::string(kThreadFailed));
  }
  try {
    WatchJob job{shared_,
                 io,
                 child,
                 std::move(events),
                 session_id,
                 generation,
                 std::move(temp_folder),
                 options_.output_drain,
                 options_.descendants_look,
                 std::move(tree)};
    std::thread([ticket = ThreadTicket(shared_), job = std::move(job)]() mutable {
      watch_terminal_exit(std::move(job));
    }).detach();
  } catch (const std::system_error&) {
    remove_own(*shared_, session_id, generation);
    return common::fail(std::string(kThreadFailed));
  }

  pty.release_child_side();
  return {};
}

common::Status TerminalManager::write(std::string_view session_id, std::span<const std::uint8_t> data) {
  MapLock lock(*shared_);
  if (shared_->broken) return common::fail(std::string(kManagerUnavailable));
  const auto found = shared_->sessions.find(session_id);
  if (found == shared_->sessions.end()) return common::fail(std::string(kSessionNotRunning));
  return type_into(*found->second->io, data, options_.input_queue_limit);
}

common::Result<IdleWrite> TerminalManager::write_when_idle(std::string_view session_id,
                                                           std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    if (end - start > kCommandLineLimit) return IdleWrite::too_long;
    start = end + 1;
  }
  MapLock lock(*shared_);
  if (shared_->broken) return common::fail(std::string(kManagerUnavailable));
  const auto found = shared_->sessions.find(session_id);
  if (found == shared_->sessions.end()) return common::fail(std::string(kSessionNotRunning));
  const Session& session = *found->second;
  // A shell with job control gives the terminal to each program it starts and takes it back when the
  // program ends; one without runs its programs in its own group.
  if (session.killer) {
    switch (foreground_of(session.io->master.get(), session.killer->pid(), session.started_as)) {
      case Foreground::shell:
        break;
      case Foreground::program:
        return IdleWrite::program;
      case Foreground::inner_shell:
        return IdleWrite::inner_shell;
    }
  }
  if (common::Status typed = type_into(*session.io, data, options_.input_queue_limit); !typed) {
    return typed.failure();
  }
  return IdleWrite::typed;
}

common::Status TerminalManager::resize(std::string_view session_id, std::uint16_t cols, std::uint16_t rows) {
  MapLock lock(*shared_);
  if (shared_->broken) return common::fail(std::string(kManagerUnavailable));
  const auto found = shared_->sessions.find(session_id);
  if (found == shared_->sessions.end()) return common::fail(std::string(kSessionNotRunning));
  if (const int error = resize_pty(found->second->io->master.get(), terminal_size(cols, rows)); error != 0) {
    return with_error(kCannotResize, error);
  }
  return {};
}

common::Status TerminalManager::kill(std::string_view session_id) {
  MapLock lock(*shared_);
  if (shared_->broken) return common::fail(std::string(kManagerUnavailable));
  const auto found = shared_->sessions.find(session_id);
  if (found == shared_->sessions.end()) return common::fail(std::string(kSessionNotRunning));
  shared_->sessions.erase(found);
  return {};
}

void TerminalManager::close_all_sessions() {
  try {
    MapLock lock(*shared_);
    if (shared_->broken) return;
    shared_->sessions.clear();
  } catch (...) {
    // Never fails: a lock that cannot be taken leaves the sessions as they are.
  }
}

bool TerminalManager::wait_until_idle(Duration limit) {
  return shared_->threads.wait_idle_for(limit);
}

bool TerminalManager::has_session(std::string_view session_id) {
  MapLock lock(*shared_);
  return !shared_->broken && shared_->sessions.contains(session_id);
}

}  // namespace tavelorn::terminal
