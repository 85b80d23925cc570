#pragma once

// Helpers of the runner tests: running a coroutine to its end, and the process and folder helpers
// the suites share.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/coroutines.hpp"
#include "support/processes.hpp"

namespace tavelorn::testing {

// The runner's processes are gone within 3 seconds.
inline bool eventually_gone(pid_t pid) {
  return eventually_gone(pid, std::chrono::seconds(3));
}

// What runs left in their base: every entry but the class cache, and the cache's temporary entries
// (an entry being written has such a name until it is renamed into place).
inline std::size_t left_by_runs(const std::filesystem::path& base) {
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(base)) {
    if (entry.path().filename() != "tavelorn-classes") {
      ++left;
      continue;
    }
    for (const auto& kept : std::filesystem::directory_iterator(entry.path())) {
      if (kept.path().filename().string().starts_with(".")) ++left;
    }
  }
  return left;
}

}  // namespace tavelorn::testing
