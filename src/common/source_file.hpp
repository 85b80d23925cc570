#pragma once

// Writing a program's source file into the folder it is compiled and run in.

#include <string>
#include <string_view>

namespace tavelorn::common {

// Writes a source's bytes unchanged into `folder` under `name` (a path inside it), replacing the
// file's contents; a name holding a NUL is refused with EINVAL. Returns 0 or an errno.
int write_source(const std::string& folder, const std::string& name, std::string_view source);

}  // namespace tavelorn::common
