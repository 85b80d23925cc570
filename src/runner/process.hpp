#pragma once

// Child processes: PATH search with execvp's rules, environments, spawning with posix_spawn in a
// session and process group of their own, exit through a pidfd, killing and reaping.
//
// Every child gets default signal dispositions and an empty signal mask, none of our descriptors
// beyond the three streams it is given, and (by default) a new session: no controlling terminal,
// and a process group whose id is its pid, so that the whole group can be killed at once. A child
// is reaped by its own pid only (never waitpid(-1)), and a Child that is dropped before it was seen
// to end kills the process (and its group) and reaps it.
//
// Threads: Child is safe to use from several threads (a terminal's exit watcher waits while another
// thread kills). The asynchronous helpers run on the caller's executor; the operations of one child
// and its pipes must all run on one strand (the runtime is a single thread).

#include <signal.h>
#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelorn::runner {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// strerror(error) + " (os error N)"
std::string os_error_text(int error);

// Ignores SIGPIPE in this process (once); a pipe whose reader is gone then fails a write with
// EPIPE instead of ending the program. Spawning does it before the first child starts.
void ignore_sigpipe();

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept;
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// A set of environment variables ("NAME=value" entries), for a child to start with.
class Environment {
 public:
  Environment() = default;
  // A copy of this process's environment.
  static Environment current();

  std::optional<std::string> get(std::string_view name) const;
  // Adds the variable, or replaces its value.
  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

inline constexpr std::string_view kJavaToolOptions =
    "-Dfile.encoding=UTF-8 -Dstdout.encoding=UTF-8 -Dstderr.encoding=UTF-8";

// The environment of programs started for compiling and running: `base` with PYTHONIOENCODING
// "utf-8", PYTHONUTF8 "1" and JAVA_TOOL_OPTIONS (kJavaToolOptions) set.
Environment run_environment(Environment base = Environment::current());

// Where execvp would find `name`, searching `path` (a PATH value; none means "/bin:/usr/bin").
// A name holding "/" is taken as it is; an empty element of PATH is the current folder. The first
// executable regular file wins, and a relative result is made absolute. `error` is ENOENT when
// nothing was found, or EACCES when a match was found that may not be run.
struct PathSearch {
  std::string path;
  int error = 0;
};
PathSearch search_path(std::string_view name, const std::optional<std::string>& path);

// The full path of `name` as the PATH of `environment` finds it, or the name itself.
std::string locate_program(std::string_view name, const Environment& environment = Environment::current());

// How one of a child's standard streams is connected.
struct Stdio {
  enum class Kind { null, pipe, inherit, fd, path };
  Kind kind = Kind::null;
  int fd = -1;       // Kind::fd: this descriptor is duplicated onto the stream (and stays open here);
                     // 0 to 2 name the child's streams as already connected, e.g. stderr from_fd(1)
  std::string path;  // Kind::path: opened in the child with `flags` after the new session was made,
  int flags = 0;     // so a terminal opened for stdin becomes the controlling terminal

  static Stdio null() { return {}; }
  static Stdio pipe() { return {Kind::pipe, -1, {}, 0}; }
  static Stdio inherit() { return {Kind::inherit, -1, {}, 0}; }
  static Stdio from_fd(int fd) { return {Kind::fd, fd, {}, 0}; }
  static Stdio open(std::string path, int flags) { return {Kind::path, -1, std::move(path), flags}; }
};

struct SpawnOptions {
  std::string program;                        // a path, or a bare name searched in the child's PATH
  std::vector<std::string> args;              // after argv[0], which is `program`
  std::optional<std::string> working_folder;  // none: this process's
  std::optional<Environment> environment;     // none: this process's
  Stdio stdin_mode;
  Stdio stdout_mode;
  Stdio stderr_mode;
  bool new_session = true;  // setsid: no controlling terminal, own process group (pgid == pid)
};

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

// A started child, and our ends of the pipes it was given (empty where not a pipe).
struct Spawned {
  std::shared_ptr<Child> child;
  UniqueFd stdin_pipe;  // the writing end
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
};

// Either `spawned`, or `error`: the errno of the failure (ENOENT for a program not found, the
// error of a missing working folder, ...). Pipes are O_CLOEXEC on our side.
struct SpawnResult {
  std::optional<Spawned> spawned;
  int error = 0;
};
SpawnResult spawn(const SpawnOptions& options);

// The end of a wait for a child with a deadline.
struct WaitOutcome {
  enum class Kind { ended, failed, deadline };
  Kind kind = Kind::failed;
  std::optional<ExitStatus> status;  // when ended
};

// Waits on the caller's executor (through the pidfd) for the child to end, at most until
// `deadline`, and reaps it when it ended (see Child::try_wait for `sweep_group`).
asio::awaitable<WaitOutcome> wait_until(std::shared_ptr<Child> child, Clock::time_point deadline,
                                        bool sweep_group = false);

// Kills the child's whole process tree: SIGKILL to its process group, unless it was seen to end.
void kill_process_tree(Child& child);

// Makes this process the reaper of the orphans among its descendants (PR_SET_CHILD_SUBREAPER),
// once for the process: a program's descendant whose parent ended (a daemon, a setsid() grandchild
// left behind) then comes back to us, where its run can find it, instead of going to the system's
// first process. Orphans of other origins that come back and end are reaped by
// end_process_tree.
void become_child_subreaper();

// The environment variable that marks every process of one run; its descendants inherit it.
inline constexpr std::string_view kRunTreeVariable = "TAVELORN_RUN_TREE";
// A value of kRunTreeVariable that no other run of this process has.
std::string new_run_tree_tag();

// Ends every descendant of a run, whatever sessions and groups they made for themselves: the
// child's process tree as it stands (walked through /proc), then the orphans that came back to us
// (see become_child_subreaper) whose environment carries kRunTreeVariable=`tag`, with their
// trees, again until nothing of the run is left; the orphans are reaped. The child itself is left
// to its Child (and to kill_process_tree). Ended orphans of no run (of a terminal's shell, of an
// opener) that came back to us are reaped on the way.
void end_process_tree(Child& child, std::string_view tag);

// A pipe end as an asynchronous stream on `executor`; shared, so that the task using it and the
// one that may close it early both hold it.
std::shared_ptr<asio::posix::stream_descriptor> make_stream(const asio::any_io_executor& executor,
                                                            UniqueFd fd);

}  // namespace tavelorn::runner
