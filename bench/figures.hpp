#pragma once

// What every benchmark prints: the program's figure beside its anchor's, and their ratio.

#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// "<what>: <ours> <unit> against <anchor> <unit> for <anchor name>: ratio R"
inline void print_pair(const char* what, const char* ours_name, const std::vector<double>& ours,
                       const char* anchor_name, const std::vector<double>& anchor, const char* unit) {
  const double a = median(ours), b = median(anchor);
  std::printf("%-24s %-28s %9.2f %s | %-30s %9.2f %s | ratio %.2f, difference %+.2f %s (medians of %zu)\n", what,
              ours_name, a, unit, anchor_name, b, unit, b > 0 ? a / b : 0.0, a - b, unit, ours.size());
}

// Runs a program to its end with its output thrown away; the milliseconds it took, or -1 when it
// could not start or failed.
inline double time_program(const std::vector<std::string>& argv, const std::string& folder = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double took = ms_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

}  // namespace bench
