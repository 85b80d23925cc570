#pragma once

#include <cstdint>
#include <memory>

namespace tavelorn::host {
class Application;
}

namespace tavelorn::shell {

struct StartOptions {
  bool serve = false;      // the development server instead of the window
  std::uint16_t port = 0;  // with serve: 0 for any free port
};

// The program, built and not yet running: the application with every bridge, the shared objects,
// the close hook and the command dispatcher with every command. It owns all of them; they go away
// with it, in the reverse of the order they were made.
class BuiltApplication {
 public:
  struct Parts;

  explicit BuiltApplication(std::unique_ptr<Parts> parts);
  BuiltApplication(BuiltApplication&&) noexcept;
  BuiltApplication& operator=(BuiltApplication&&) noexcept;
  ~BuiltApplication();

  // The application host; commands added to its router take precedence over the dispatcher's.
  host::Application& app();
  // Starts detecting Python and Java ahead of the interface's first question.
  void start_toolchain_detection();

 private:
  std::unique_ptr<Parts> parts_;
};

// Builds the application context, registers the bridges, the shared objects, the close hook and
// the command dispatcher. A failure ends the process with status 101.
BuiltApplication build_application();

// Runs the built program until the window closes (or the server is stopped). Returns the exit
// status; a failure to start ends the process with status 101.
int run(BuiltApplication& program, const StartOptions& options);

// The program: build_application, then run.
int run_application(const StartOptions& options);

}  // namespace tavelorn::shell
