#include "terminal/foreground.hpp"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "process/proc_stat.hpp"

namespace tavelorn::terminal {
namespace {

// Whether the process runs a shell: the program the session's shell was started from, or one of the
// system's shells (/etc/shells).
bool runs_shell(pid_t pid, const std::optional<ProgramIdentity>& session_shell) {
  const std::optional<ProgramIdentity> running = program_identity(pid);
  if (!running) return false;
  if (session_shell && running->device == session_shell->device && running->inode == session_shell->inode) {
    return true;
  }
  std::ifstream shells("/etc/shells");
  std::string line;
  while (std::getline(shells, line)) {
    if (line.empty() || line.front() != '/') continue;
    struct stat file {};
    if (::stat(line.c_str(), &file) == 0 && file.st_dev == running->device && file.st_ino == running->inode) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<ProgramIdentity> program_identity(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat file {};
  ProgramIdentity identity;
  if (::stat((folder + "/exe").c_str(), &file) != 0) return std::nullopt;
  if (!process::read_proc_file(folder + "/cmdline", identity.command_line)) return std::nullopt;
  identity.device = file.st_dev;
  identity.inode = file.st_ino;
  return identity;
}

std::optional<ProgramIdentity> started_program(pid_t pid, std::chrono::milliseconds limit) {
  const std::optional<ProgramIdentity> ours = program_identity(::getpid());
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::optional<ProgramIdentity> now = program_identity(pid);
    if (!now) return std::nullopt;
    const bool taken_over =
        !now->command_line.empty() && (!ours || now->device != ours->device || now->inode != ours->inode);
    if (taken_over) return now;
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Foreground foreground_of(int master, pid_t shell, const std::optional<ProgramIdentity>& started_as) {
  const pid_t group = ::tcgetpgrp(master);
  if (group <= 0 || !started_as) return Foreground::shell;
  pid_t holder = group;
  if (group == shell && program_identity(shell) == started_as) {
    // A shell without job control runs its programs in its own group: one of them has the terminal.
    holder = 0;
    for (const pid_t child : process::children_of(shell)) {
      const std::optional<process::ProcStat> stat = process::read_proc_stat(child);
      if (stat && !stat->ended() && stat->group == group) {
        holder = child;
        break;
      }
    }
    if (holder == 0) return Foreground::shell;
  }
  return runs_shell(holder, started_as) ? Foreground::inner_shell : Foreground::program;
}

}  // namespace tavelorn::terminal
