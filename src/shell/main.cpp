/*
 * Turns the command line into start options and runs the application with them; an argument it
 * cannot use ends the program with status 2 before anything starts.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/startup.hpp"

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "tavelorn: %s\nusage: tavelorn [--serve [--port N]]\n", message.c_str());
  std::exit(2);
}

tavelorn::shell::StartOptions parse_options(int argc, char** argv) {
  tavelorn::shell::StartOptions options;
  bool port_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      const unsigned long port = std::strtoul(argv[++i], &end, 10);
      // "80x" stops at the x, an empty argument leaves end at its start, and a number too large
      // for strtoul shows in errno, hence the reset above.
      if (errno != 0 || *end != '\0' || end == argv[i] || port > 65535) {
        usage_error("not a port: " + std::string(argv[i]));
      }
      options.port = static_cast<std::uint16_t>(port);
      port_given = true;
    } else {
      // A --port with no value after it also ends up here.
      usage_error("unknown argument: " + arg);
    }
  }
  if (port_given && !options.serve) usage_error("--port goes with --serve");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  return tavelorn::shell::run_application(parse_options(argc, argv));
}
