#pragma once

// What /proc says of a process, read with plain system calls (these run for many processes at a
// time). For the process layer, and for the terminal's look at who has its foreground.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelorn::process {

// The fields of /proc/<pid>/stat that the process layer uses.
struct ProcStat {
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  // When the process started, in clock ticks since boot.
  std::uint64_t start_ticks = 0;

  bool ended() const { return state == 'Z' || state == 'X'; }
};

// Reads a small /proc file whole; false when it cannot be read (the process is gone).
bool read_proc_file(const std::string& path, std::string& text);

std::optional<ProcStat> read_proc_stat(pid_t pid);

// The time now in the clock of ProcStat::start_ticks.
std::uint64_t boot_ticks_now();

// The children of a process, zombies included.
std::vector<pid_t> children_of(pid_t pid);

// The children of this process, zombies included.
std::vector<pid_t> own_children();

}  // namespace tavelorn::process
