// The exit watcher of a session: waits for its program, ends what is left of the terminal's
// session, cleans up and sends "terminal-exit" last.

#include "terminal/exit_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/temp_base.hpp"
#include "process/process_tree.hpp"

namespace tavelorn::terminal {
namespace {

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

}  // namespace

void watch_terminal_exit(WatchJob job) {
  std::optional<process::ExitStatus> status;
  try {
    // While the program runs, what descends from it is noted, so that a process that leaves the
    // tree (and the terminal) is still known as the session's once its parent has ended.
    job.tree.note_descendants(job.child->pid());
    if (const int pidfd = job.child->pidfd(); pidfd >= 0) {
      const auto look = std::chrono::duration_cast<std::chrono::milliseconds>(job.descendants_look);
      const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(look.count(), 1));
      for (;;) {
        pollfd ended{pidfd, POLLIN, 0};
        const int ready = ::poll(&ended, 1, timeout);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        job.tree.note_descendants(job.child->pid());
      }
    }
    siginfo_t info{};
    int waited = 0;
    do {
      waited = ::waitid(P_PID, static_cast<id_t>(job.child->pid()), &info, WEXITED | WNOWAIT);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) end_session_members(job.child->pid());
    // What left the session (setsid, a daemon) or lost its parent, with or without the session's tag.
    process::end_process_tree(*job.child, job.tree.tag());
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

}  // namespace tavelorn::terminal
