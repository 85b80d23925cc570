#pragma once

// A started child process: how it ended, signals to it and its process group, and reaping it by
// its own pid (never waitpid(-1)). A Child that is dropped before it was seen to end kills the
// process (and its group) and reaps it.
//
// Threads: Child is safe to use from several threads (a terminal's exit watcher waits while another
// thread kills).

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "common/unique_fd.hpp"

namespace tavelorn::process {

using common::UniqueFd;

// How a child ended, from its wait status.
struct ExitStatus {
  int wait_status = 0;

  bool exited() const;
  int code() const;  // the exit status, when exited()
  bool signaled() const;
  int signal() const;  // the signal that ended it, when signaled()
  // A run's exit code: the status, or -N when signal N ended it.
  std::int32_t run_code() const;
  // A shell's exit code: the status, or 128+N when signal N ended it.
  std::int32_t shell_code() const;
};

class Child {
 public:
  Child(pid_t pid, int pidfd, bool own_group) : pid_(pid), pidfd_(pidfd), own_group_(own_group) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child not seen to end is killed (with its process group, when it has one) and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  // The pidfd, or -1 where the kernel gives none.
  int pidfd() const { return pidfd_.get(); }
  bool reaped() const;
  std::optional<ExitStatus> status() const;

  // Sends a signal to the process alone; nothing once it has been reaped.
  void signal(int sig);
  // Sends a signal to the child's whole process group (the child when it has no group of its own);
  // nothing once it has been reaped, so a recycled pid is never hit.
  void signal_group(int sig);

  // When the child has ended: reaps it and returns how it ended. With `sweep_group`, whatever
  // is left of its process group is killed first (while the pid cannot yet be recycled).
  // Returns none while it runs; `error` (if given) is set when the wait itself failed.
  std::optional<ExitStatus> try_wait(bool sweep_group = false, int* error = nullptr);
  // Blocks the calling thread until the child has ended, then reaps it (see try_wait). Returns none
  // when the wait failed.
  std::optional<ExitStatus> wait(bool sweep_group = false);

 private:
  mutable std::mutex mutex_;
  const pid_t pid_;
  UniqueFd pidfd_;
  const bool own_group_;
  std::optional<ExitStatus> status_;
};

}  // namespace tavelorn::process
