#pragma once

#include <string>

namespace tavelorn::workspace {

// The description that follows a message ending in ": " for an operating-system error:
// the system's text for the code, then " (os error N)".
std::string os_error_description(int error);

}  // namespace tavelorn::workspace
