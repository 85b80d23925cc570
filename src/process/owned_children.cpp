// The registry of the children a Child owns, and the reaper of every other child of ours that ends.

#include "process/owned_children.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "process/proc_stat.hpp"

namespace tavelorn::process {
namespace {

struct ReaperThread {
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  bool started = false;
};

ReaperThread& reaper_thread() {
  // Never destroyed: the thread may still run while the program's statics go away.
  static auto* reaper = new ReaperThread;
  return *reaper;
}

}  // namespace

OwnedChildren& owned_children() {
  static auto* owned = new OwnedChildren;  // see reaper_thread()
  return *owned;
}

int reap_owned_locked(OwnedChildren& owned, pid_t pid, int& wait_status) {
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid, &wait_status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return -1;
  const int error = reaped < 0 ? errno : 0;
  owned.pids.erase(pid);
  return error;
}

void hand_to_reaper(pid_t pid) {
  OwnedChildren& owned = owned_children();
  {
    std::lock_guard lock(owned.mutex);
    owned.pids.erase(pid);
    owned.abandoned.insert(pid);
  }
  start_reaper();
  wake_reaper();
}

void reap_ended_orphans() {
  const pid_t own_session = ::getsid(0);
  const pid_t self = ::getpid();
  OwnedChildren& owned = owned_children();
  for (const pid_t pid : own_children()) {
    std::lock_guard lock(owned.mutex);
    if (owned.pids.contains(pid)) continue;
    // Still ours, ended and not yet reaped (only we reap it, so the pid cannot change meanwhile).
    const auto stat = read_proc_stat(pid);
    if (!stat || stat->parent != self || !stat->ended()) continue;
    if (stat->session == own_session && !owned.abandoned.contains(pid)) continue;
    siginfo_t info{};
    int result = 0;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0 && info.si_pid == 0) continue;  // not ended after all
    owned.abandoned.erase(pid);
  }
  // A child handed over that is gone by other means (never ours to wait for any more).
  std::lock_guard lock(owned.mutex);
  std::erase_if(owned.abandoned, [](pid_t pid) {
    const auto stat = read_proc_stat(pid);
    return !stat || stat->parent != ::getpid();
  });
}

void start_reaper(std::chrono::milliseconds interval) {
  ReaperThread& reaper = reaper_thread();
  std::lock_guard lock(reaper.mutex);
  if (reaper.started) return;
  try {
    std::thread([&reaper, interval] {
      for (;;) {
        reap_ended_orphans();
        std::unique_lock wait(reaper.mutex);
        reaper.wake.wait_for(wait, interval, [&] { return reaper.woken; });
        reaper.woken = false;
      }
    }).detach();
    reaper.started = true;
  } catch (const std::system_error&) {
    // No thread now: the next tree's end reaps, and the next start tries again.
  }
}

void wake_reaper() {
  ReaperThread& reaper = reaper_thread();
  {
    std::lock_guard lock(reaper.mutex);
    reaper.woken = true;
  }
  reaper.wake.notify_one();
}

}  // namespace tavelorn::process
