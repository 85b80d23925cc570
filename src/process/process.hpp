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

// This layer lived in the runner before it had a folder of its own, and the workspace, terminal and
// completion code still spell its names runner::. They resolve here until those callers say
// process:: (and common::os_error_text) themselves.
namespace tavelorn::runner {
using namespace tavelorn::process;
using common::os_error_text;
}  // namespace tavelorn::runner
