// Reading /proc: a process's stat line, and the children of this process.

#include "process/proc_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tavelorn::process {
namespace {

// Calls `each` with every numeric entry of a /proc folder.
template <typename Each>
bool for_each_number(const char* folder_path, Each each) {
  DIR* folder = ::opendir(folder_path);
  if (folder == nullptr) return false;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number <= 0) continue;
    each(static_cast<pid_t>(number));
  }
  ::closedir(folder);
  return true;
}

}  // namespace

bool read_proc_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return got == 0;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::string text;
  if (!read_proc_file("/proc/" + std::to_string(pid) + "/stat", text)) return std::nullopt;
  // "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  // cutime cstime priority nice threads itrealvalue starttime ...": the name may hold anything, so
  // read after its last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat out;
  long parent = 0;
  long group = 0;
  long session = 0;
  unsigned long long start = 0;
  if (std::sscanf(text.c_str() + close + 1,
                  " %c %ld %ld %ld %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &out.state, &parent, &group, &session, &start) != 5) {
    return std::nullopt;
  }
  out.parent = static_cast<pid_t>(parent);
  out.group = static_cast<pid_t>(group);
  out.session = static_cast<pid_t>(session);
  out.start_ticks = start;
  return out;
}

std::uint64_t boot_ticks_now() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto hertz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  return static_cast<std::uint64_t>(now.tv_sec) * hertz +
         static_cast<std::uint64_t>(now.tv_nsec) * hertz / 1'000'000'000u;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  bool kept = false;  // whether the kernel keeps the lists of children
  // Each thread's children are listed apart (an orphan that comes back to us goes to one of them).
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for_each_number(tasks.c_str(), [&](pid_t thread) {
    std::string text;
    if (!read_proc_file(tasks + "/" + std::to_string(thread) + "/children", text)) return;
    kept = true;
    const char* cursor = text.c_str();
    char* end = nullptr;
    for (long child = std::strtol(cursor, &end, 10); end != cursor; child = std::strtol(cursor, &end, 10)) {
      children.push_back(static_cast<pid_t>(child));
      cursor = end;
    }
  });
  if (kept) return children;
  // Not every kernel keeps them: look at every process's parent instead.
  for_each_number("/proc", [&](pid_t other) {
    if (const auto stat = read_proc_stat(other); stat && stat->parent == pid) children.push_back(other);
  });
  return children;
}

std::vector<pid_t> own_children() {
  return children_of(::getpid());
}

}  // namespace tavelorn::process
