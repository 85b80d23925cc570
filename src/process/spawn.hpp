#pragma once

// Starting a child with posix_spawn: its standard streams, working folder and environment, in a
// session and process group of its own.
//
// Every child gets default signal dispositions and an empty signal mask, none of our descriptors
// beyond the three streams it is given, and (by default) a new session: no controlling terminal,
// and a process group whose id is its pid, so that the whole group can be killed at once.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "process/child.hpp"
#include "process/environment.hpp"

namespace tavelorn::process {

// Ignores SIGPIPE in this process (once); a pipe whose reader is gone then fails a write with
// EPIPE instead of ending the program. Spawning does it before the first child starts.
void ignore_sigpipe();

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
  // How much lower than this process's the child's scheduling priority is (its nice value, raised as
  // soon as it has started; the system's limit caps it). 0: the same.
  int lower_priority = 0;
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

}  // namespace tavelorn::process
