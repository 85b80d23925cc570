// A started child: its exit status, signals, and reaping it by its own pid.

#include "process/child.hpp"

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "process/owned_children.hpp"
#include "process/pidfd.hpp"

namespace tavelorn::process {

bool ExitStatus::exited() const {
  return WIFEXITED(wait_status);
}
int ExitStatus::code() const {
  return WEXITSTATUS(wait_status);
}
bool ExitStatus::signaled() const {
  return WIFSIGNALED(wait_status);
}
int ExitStatus::signal() const {
  return WTERMSIG(wait_status);
}
std::int32_t ExitStatus::run_code() const {
  if (exited()) return code();
  if (signaled()) return -signal();
  return wait_status;
}
std::int32_t ExitStatus::shell_code() const {
  if (exited()) return code();
  if (signaled()) return 128 + signal();
  return wait_status;
}

Child::~Child() {
  if (status_) return;
  // Let go before it was seen to end: the process goes, and with it whatever else is in its group
  // (its pid, and so the group id, is still ours until it is reaped below).
  if (own_group_) ::kill(-pid_, SIGKILL);
  if (!pidfd_ || !pidfd_signal(pidfd_.get(), SIGKILL)) ::kill(pid_, SIGKILL);
  if (pidfd_) {
    pollfd ready{pidfd_.get(), POLLIN, 0};
    ::poll(&ready, 1, 100);
  }
  OwnedChildren& owned = owned_children();
  {
    std::lock_guard lock(owned.mutex);
    int status = 0;
    if (reap_owned_locked(owned, pid_, status) >= 0) return;
  }
  // Still dying (stuck in the kernel): the reaper takes it, so that no zombie stays behind.
  hand_to_reaper(pid_);
}

bool Child::reaped() const {
  std::lock_guard lock(mutex_);
  return status_.has_value();
}

std::optional<ExitStatus> Child::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void Child::signal(int sig) {
  std::lock_guard lock(mutex_);
  if (status_) return;
  if (!pidfd_ || !pidfd_signal(pidfd_.get(), sig)) ::kill(pid_, sig);
}

void Child::signal_group(int sig) {
  std::lock_guard lock(mutex_);
  if (status_) return;
  if (own_group_) {
    ::kill(-pid_, sig);
  } else if (!pidfd_ || !pidfd_signal(pidfd_.get(), sig)) {
    ::kill(pid_, sig);
  }
}

std::optional<ExitStatus> Child::try_wait(bool sweep_group, int* error) {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  if (sweep_group && own_group_) {
    // Look without reaping: while the child is a zombie its pid (and so its group id) stays ours.
    siginfo_t info{};
    int result = 0;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      if (error) *error = errno;
      return std::nullopt;
    }
    if (info.si_pid == 0) return std::nullopt;
    ::kill(-pid_, SIGKILL);
  }
  OwnedChildren& owned = owned_children();
  std::lock_guard owned_lock(owned.mutex);
  int status = 0;
  const int result = reap_owned_locked(owned, pid_, status);
  if (result < 0) return std::nullopt;
  if (result > 0) {
    if (error) *error = result;
    return std::nullopt;
  }
  status_ = ExitStatus{status};
  return status_;
}

std::optional<ExitStatus> Child::wait(bool sweep_group) {
  for (;;) {
    int error = 0;
    if (auto status = try_wait(sweep_group, &error)) return status;
    if (error != 0) return std::nullopt;
    if (pidfd_) {
      // The pidfd lives as long as this object, so polling it without the lock is safe.
      pollfd ready{pidfd_.get(), POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace tavelorn::process
