#pragma once

// Helpers of the runner tests: running a coroutine to its end, and the process and folder helpers
// the suites share.

#include <sys/types.h>

#include <chrono>

#include "support/coroutines.hpp"
#include "support/processes.hpp"

namespace tavelorn::testing {

// The runner's processes are gone within 3 seconds.
inline bool eventually_gone(pid_t pid) {
  return eventually_gone(pid, std::chrono::seconds(3));
}

}  // namespace tavelorn::testing
