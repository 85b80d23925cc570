#pragma once

#include <string>

namespace tavelorn::common {

// The description of an operating-system error as every failure text ends with it: the system's
// text for the code, then " (os error N)" ("No such file or directory (os error 2)").
std::string os_error_text(int error);

}  // namespace tavelorn::common
