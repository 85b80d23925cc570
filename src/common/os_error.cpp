#include "common/os_error.hpp"

#include <string.h>

namespace tavelorn::common {

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, returns the text (not necessarily in the buffer).
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tavelorn::common
