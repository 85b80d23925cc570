#include "terminal/terminal_manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/temp_base.hpp"
#include "runner/process_runner.hpp"

namespace tavelorn::terminal {
namespace {

using runner::UniqueFd;

common::Failure with_error(std::string_view text, int error) {
  return common::fail(std::string(text) + runner::os_error_text(error));
}

// What a session's two threads share with its map entry: the terminal's master side (which is
// also the writer of its input), the input queued for a program that does not read yet, and how
// the reader ended.
struct SessionIo {
  UniqueFd master;  // non-blocking
  UniqueFd wake;    // eventfd: input was queued, or the reader is to stop

  // Output sent to the page and not yet taken; its release wakes the reader.
  std::shared_ptr<common::Backlog> backlog;

  std::mutex mutex;  // guards the fields below; never held while an event is sent
  std::string pending;
  std::size_t pending_from = 0;
  bool stop = false;
  bool reader_done = false;
  bool waiting_for_page = false;  // the reader's last wait was for the page, not for output
  bool held_back = false;         // it waited for the page since the exit watcher last looked
  std::condition_variable reader_ended;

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
  Session(std::uint64_t generation, std::shared_ptr<SessionIo> io, std::shared_ptr<runner::Child> killer)
      : generation(generation), io(std::move(io)), killer(std::move(killer)) {}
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
  std::shared_ptr<runner::Child> killer;
};

}  // namespace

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

  std::mutex threads_mutex;
  std::condition_variable threads_idle;
  int live_threads = 0;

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

namespace {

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
    std::lock_guard lock(shared_->threads_mutex);
    ++shared_->live_threads;
  }
  ThreadTicket(ThreadTicket&& other) noexcept = default;
  ThreadTicket& operator=(ThreadTicket&&) = delete;
  ~ThreadTicket() {
    if (!shared_) return;
    std::lock_guard lock(shared_->threads_mutex);
    --shared_->live_threads;
    shared_->threads_idle.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The bytes go as a binary value: the transports carry them compactly, and the page's listeners
// get them as an array of byte numbers.
common::Json output_payload(const std::string& session_id, const std::uint8_t* bytes, std::size_t count) {
  common::Json payload = common::Json::object();
  payload["sessionId"] = session_id;
  payload["data"] = common::Json::binary(std::vector<std::uint8_t>(bytes, bytes + count));
  return payload;
}

// Reader thread: forwards every read as one event and writes queued input when the terminal takes
// it. While the page has more than the backlog limit of its output still to take, it reads
// nothing (input is still written). Ends when the terminal's other side is closed for good, or
// when told to stop.
void forward_terminal_output(std::shared_ptr<Shared> shared, std::shared_ptr<SessionIo> io, EventSink sink,
                             std::string session_id) {
  try {
    std::vector<std::uint8_t> buffer(kOutputChunk);
    for (;;) {
      bool writing = false;
      bool waiting_for_page = false;
      {
        std::lock_guard lock(io->mutex);
        if (io->stop) break;
        writing = io->queued() > 0;
        waiting_for_page = io->backlog->full();
        io->waiting_for_page = waiting_for_page;
        if (waiting_for_page) io->held_back = true;
      }
      // Waiting for the page, the terminal is watched only for room for input: its end (which
      // poll reports whatever is asked) is read once the page has caught up.
      pollfd watched[2] = {{io->master.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
                           {io->wake.get(), POLLIN, 0}};
      if (waiting_for_page) {
        watched[0].events = POLLOUT;
        if (!writing) watched[0].fd = -1;
      }
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[1].revents & POLLIN) {
        std::uint64_t ignored = 0;
        [[maybe_unused]] const ssize_t drained = ::read(io->wake.get(), &ignored, sizeof ignored);
      }
      const short ready = watched[0].revents;
      if (ready & POLLNVAL) break;
      if (ready & POLLOUT || (waiting_for_page && (ready & (POLLHUP | POLLERR)))) {
        // (Input for a terminal whose other side is closed is dropped here.)
        std::lock_guard lock(io->mutex);
        io->flush_pending();
      }
      if (!waiting_for_page && (ready & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t got = ::read(io->master.get(), buffer.data(), buffer.size());
        if (got > 0) {
          const auto count = static_cast<std::size_t>(got);
          shared->emit(sink, kOutputEvent, output_payload(session_id, buffer.data(), count),
                       io->backlog->hold(count));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && !(ready & (POLLHUP | POLLERR))) continue;
        break;  // EIO once the program's side is closed and drained, or another failure
      }
    }
  } catch (...) {
    // Out of memory while forwarding: the session's output ends here.
  }
  {
    std::lock_guard lock(io->mutex);
    io->reader_done = true;
    io->pending.clear();
    io->pending_from = 0;
  }
  io->reader_ended.notify_all();
}

// The session (as in setsid) a process belongs to, whether it is a zombie; none when it is gone.
std::optional<pid_t> session_of(pid_t pid, bool& zombie) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char text[1024];
  const ssize_t got = ::read(fd.get(), text, sizeof text - 1);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  // "pid (name) state ppid pgrp session ...": the name may hold anything, so read after its end.
  const std::string_view view(text, static_cast<std::size_t>(got));
  const std::size_t close = view.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  char state = 0;
  int parent = 0, group = 0, session = 0;
  if (std::sscanf(text + close + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4)
    return std::nullopt;
  zombie = state == 'Z' || state == 'X';
  return static_cast<pid_t>(session);
}

// Kills whatever is left in the terminal's session besides its leader (background jobs and what
// they started), the way closing a terminal ends everything attached to it. Called while the
// leader has ended but is not yet reaped, so that its pid names this session and no other.
void end_session_members(pid_t leader) {
  for (int pass = 0; pass < 4; ++pass) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == leader) continue;
      bool zombie = false;
      const std::optional<pid_t> session = session_of(static_cast<pid_t>(pid), zombie);
      if (!session || *session != leader || zombie) continue;
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      found = true;
    }
    ::closedir(proc);
    if (!found) return;
  }
}

struct WatchJob {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<SessionIo> io;
  std::shared_ptr<runner::Child> child;
  EventSink sink;
  std::string session_id;
  std::uint64_t generation = 0;
  std::optional<std::string> temp_folder;
  Duration output_drain{};
};

// Exit watcher: waits for the program, cleans up after it, and sends "terminal-exit" after the
// session's last output.
void watch_terminal_exit(WatchJob job) {
  std::optional<runner::ExitStatus> status;
  try {
    siginfo_t info{};
    int waited = 0;
    do {
      waited = ::waitid(P_PID, static_cast<id_t>(job.child->pid()), &info, WEXITED | WNOWAIT);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) end_session_members(job.child->pid());
    status = job.child->wait();

    {
      MapLock lock(*job.shared);
      if (!job.shared->broken) {
        const auto found = job.shared->sessions.find(job.session_id);
        if (found != job.shared->sessions.end() && found->second &&
            found->second->generation == job.generation) {
          job.shared->sessions.erase(found);
        }
      }
    }

    {
      std::unique_lock lock(job.io->mutex);
      const auto done = [&] { return job.io->reader_done; };
      for (;;) {
        job.io->held_back = false;
        if (job.io->reader_ended.wait_for(lock, job.output_drain, done)) break;
        // The page is still taking the program's output: wait for it (a session the app tore
        // down, or a manager that is going, does not wait for its page).
        const bool page_behind = job.io->held_back || job.io->waiting_for_page;
        if (page_behind && !job.io->torn_down && !job.shared->closing) continue;
        // Something outside the session keeps the terminal open: stop listening to it.
        job.io->stop = true;
        job.io->wake_reader();
        job.io->reader_ended.wait_for(lock, job.output_drain, done);
        break;
      }
    }

    if (job.temp_folder) common::remove_tree(*job.temp_folder);
  } catch (...) {
    // Out of memory while cleaning up: the exit is still reported below.
  }

  common::Json code = nullptr;
  if (status) {
    if (job.io->torn_down && status->signaled() && status->signal() == SIGKILL) {
      code = 1u;
    } else {
      code = static_cast<std::uint32_t>(status->shell_code());
    }
  }
  common::Json payload = common::Json::object();
  payload["sessionId"] = job.session_id;
  payload["exitCode"] = std::move(code);
  job.shared->emit(job.sink, kExitEvent, std::move(payload));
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
                                              std::optional<std::string> temp_folder) {
  if (runner::trim_white_space(session_id).empty()) return common::fail(std::string(kSessionIdEmpty));

  Pty pty;
  if (const int error = pty.open(terminal_size(cols, rows)); error != 0)
    return with_error(kCannotCreate, error);
  runner::SpawnResult started = spawn_in_pty(pty, command);
  if (!started.spawned) return with_error(kCannotStart, started.error);
  // One handle serves both: the watcher waits on it while the map's entry may kill through it.
  const std::shared_ptr<runner::Child> child = std::move(started.spawned->child);

  auto io = std::make_shared<SessionIo>();
  io->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!io->wake) return with_error(kCannotRead, errno);
  io->backlog = common::Backlog::create(options_.output_backlog_limit, [weak = std::weak_ptr<SessionIo>(io)] {
    if (const auto io = weak.lock()) io->wake_reader();
  });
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
    auto session = std::make_unique<Session>(generation, io, child);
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
                 options_.output_drain};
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
  SessionIo& io = *found->second->io;

  std::lock_guard io_lock(io.mutex);
  if (io.reader_done) return with_error(kCannotWrite, EIO);
  if (io.queued() + data.size() > options_.input_queue_limit) {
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
  std::unique_lock lock(shared_->threads_mutex);
  return shared_->threads_idle.wait_for(lock, limit, [&] { return shared_->live_threads == 0; });
}

bool TerminalManager::has_session(std::string_view session_id) {
  MapLock lock(*shared_);
  return !shared_->broken && shared_->sessions.contains(session_id);
}

}  // namespace tavelorn::terminal
