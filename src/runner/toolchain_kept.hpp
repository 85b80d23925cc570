#pragma once

// The last detection, kept in the profile with what its answer rests on: the PATH it searched and
// the file that each program it asks for resolved to on that PATH. A start whose PATH finds the
// same files can show that answer at once rather than wait for the tools to answer again.

#include <optional>
#include <string>

#include "common/records.hpp"
#include "process/environment.hpp"
#include "runner/records.hpp"

namespace tavelorn::runner {

// What a detection with this environment rests on: its PATH (null when unset), then, for every
// Python candidate in order, "java" and "javac", the file its PATH finds for the name (null when
// none): the path with the device, inode, size and modification and change times (nanoseconds) of
// the file it leads to, so that a file replaced at the same path, or a link led elsewhere, is
// another file. Two equal values rest on the same files.
common::Json toolchain_grounds(const process::Environment& environment);

// The detection kept in `file` when it rests on `grounds`; none when the file is missing or
// unreadable, or was kept on other grounds.
std::optional<ToolchainInfo> read_kept_toolchain(const std::string& file, const common::Json& grounds);

// Keeps `info`, found on `grounds`, in `file` (replaced whole, readable by its owner only; its
// folder is made when missing). Returns 0 or an errno; nothing depends on it being kept.
int keep_toolchain(const std::string& file, const common::Json& grounds, const ToolchainInfo& info);

}  // namespace tavelorn::runner
