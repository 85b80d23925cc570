#include "workspace/os_error.hpp"

#include <string.h>

namespace tavelorn::workspace {

std::string os_error_description(int error) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, returns the text (not necessarily in the buffer).
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tavelorn::workspace
