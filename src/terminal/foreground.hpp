#pragma once

// Who has a shell terminal's foreground: the shell that the session started, waiting for a command, or
// something that would take a typed command line as its own input.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace tavelorn::terminal {

// What a process runs: its program file and its command line. A process that replaced its program
// (exec) is another program, even under the same pid.
struct ProgramIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string command_line;

  bool operator==(const ProgramIdentity&) const = default;
};

// The program that `pid` runs now; none when it cannot be read (the process is gone).
std::optional<ProgramIdentity> program_identity(pid_t pid);

// What a child that was just started runs, once it has taken over its program: its command line shows
// only some moments after the start returned. None when that does not come within `limit`.
std::optional<ProgramIdentity> started_program(pid_t pid,
                                               std::chrono::milliseconds limit = std::chrono::seconds(2));

enum class Foreground {
  shell,        // the session's own shell, as it was started or replaced by another shell at its prompt
                // (exec bash), with nothing of its own in the foreground
  program,      // a program: one the shell started, or one that the shell replaced itself with
  inner_shell,  // another shell, started inside the terminal, or one that replaced the session's shell
                // to run a script or a -c command
};

// Who has the foreground of the terminal whose master side is `master`, for a session whose program
// `shell` was started as `started_as`. Where the foreground cannot be told (no foreground group, or no
// identity was taken at the start), it is the shell's.
Foreground foreground_of(int master, pid_t shell, const std::optional<ProgramIdentity>& started_as);

}  // namespace tavelorn::terminal
