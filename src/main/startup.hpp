#pragma once

#include <cstdint>

namespace tavelorn::shell {

struct StartOptions {
  bool serve = false;      // the development server instead of the window
  std::uint16_t port = 0;  // with serve: 0 for any free port
};

// The program: builds the application context, registers the bridges, the shared objects, the
// close hook and the command dispatcher, and runs until the window closes (or the server is
// stopped). Returns the exit status; start-up failures are 101.
int run_application(const StartOptions& options);

}  // namespace tavelorn::shell
