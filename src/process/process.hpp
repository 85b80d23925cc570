#pragma once

// The operating-system process layer in one include: environments and the PATH search, spawning,
// children and reaping, waiting on an executor, and ending process trees.

#include "common/os_error.hpp"
#include "common/unique_fd.hpp"
#include "process/async.hpp"
#include "process/child.hpp"
#include "process/environment.hpp"
#include "process/process_tree.hpp"
#include "process/spawn.hpp"
