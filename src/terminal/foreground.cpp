#include "terminal/foreground.hpp"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "process/proc_stat.hpp"

namespace tavelorn::terminal {
namespace {

// Whether `running` is a shell: the program the session's shell was started from, or one of the
// system's shells (/etc/shells).
bool runs_shell(const ProgramIdentity& running, const std::optional<ProgramIdentity>& session_shell) {
  if (session_shell && running.device == session_shell->device && running.inode == session_shell->inode) {
    return true;
  }
  std::ifstream shells("/etc/shells");
  std::string line;
  while (std::getline(shells, line)) {
    if (line.empty() || line.front() != '/') continue;
    struct stat file {};
    if (::stat(line.c_str(), &file) == 0 && file.st_dev == running.device && file.st_ino == running.inode) {
      return true;
    }
  }
  return false;
}

bool runs_shell(pid_t pid, const std::optional<ProgramIdentity>& session_shell) {
  const std::optional<ProgramIdentity> running = program_identity(pid);
  return running && runs_shell(*running, session_shell);
}

// Whether a shell's command line leaves it reading its commands from the terminal: options only, no
// script to run and no -c command.
bool reads_commands_from_terminal(const std::string& command_line) {
  std::size_t start = command_line.find('\0');  // past the program's own name
  while (start != std::string::npos && start + 1 < command_line.size()) {
    const std::size_t end = command_line.find('\0', start + 1);
    const std::string_view argument =
        std::string_view(command_line).substr(start + 1, end == std::string::npos ? end : end - start - 1);
    const bool option = argument.size() > 1 && (argument[0] == '-' || argument[0] == '+');
    if (!option) return false;
    if (argument[1] != '-' && argument.find('c') != std::string_view::npos) return false;
    start = end;
  }
  return true;
}

// Whether the session's own process is still its shell: the program it was started as, or a shell it
// replaced itself with (exec bash) that reads its commands from the terminal.
bool is_session_shell(pid_t shell, const ProgramIdentity& started_as) {
  const std::optional<ProgramIdentity> running = program_identity(shell);
  if (!running) return false;
  if (*running == started_as) return true;
  return runs_shell(*running, started_as) && reads_commands_from_terminal(running->command_line);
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
  if (group == shell && is_session_shell(shell, *started_as)) {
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
