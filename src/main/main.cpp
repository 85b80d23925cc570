/*
 * Reads the command line, builds the application and runs it either as a server or with its
 * window. A bad argument exits with 2 before anything is built, an exception while building or
 * running gives 101, and otherwise the application's own result is the exit status.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "config/app_assets.hpp"
#include "config/application_context.hpp"
#include "host/application.hpp"

namespace {

struct Options {
  bool serve = false;
  std::uint16_t port = 0;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "tavelorn: %s\nusage: tavelorn [--serve [--port N]]\n", message.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve") {
      // A --port that comes last has no value to take, so it falls through to the unknown argument
      // error.
      options.serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      // strtoul sets errno on overflow but never clears it, so an old value would look like a
      // failure. "80x" stops at the x, an empty string leaves end at its start, and 70000 is above
      // 65535: all are refused.
      errno = 0;
      const unsigned long port = std::strtoul(argv[++i], &end, 10);
      if (errno != 0 || *end != '\0' || end == argv[i] || port > 65535)
        usage_error("not a port: " + std::string(argv[i]));
      options.port = static_cast<std::uint16_t>(port);
    } else {
      usage_error("unknown argument: " + arg);
    }
  }
  // Checked after the loop, so that the two options may come in either order.
  if (options.port != 0 && !options.serve) usage_error("--port goes with --serve");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  try {
    tavelorn::host::Application app(
        tavelorn::config::build_application_context(tavelorn::config::app_asset_tables()));
    if (options.serve) {
      return app.serve({options.port, [](const std::string& line) {
                          std::printf("%s\n", line.c_str());
                          // Output to a pipe is buffered in blocks; without the flush a reader
                          // would not see the line while the server runs.
                          std::fflush(stdout);
                        }});
    }
    return app.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed to start Tavelorn: %s\n", error.what());
    return 101;
  }
}
