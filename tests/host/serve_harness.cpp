// The program's own development server, built by the program's own start-up (every bridge and
// every product command), with a few commands on top that browser tests drive it with: an echo,
// a failure, event triggers and an order recorder.
//
//   serve_harness [port [request time limit in milliseconds]]

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/application.hpp"
#include "shell/startup.hpp"

using namespace tavelorn;

int main(int argc, char** argv) {
  std::vector<host::Json> recorded;
  shell::BuiltApplication program = shell::build_application();
  host::Application& app = program.app();

  app.router().add_command("test_echo", [](host::Invocation call) {
    if (auto* bytes = std::get_if<host::Bytes>(&call.args)) return call.reply.resolve_bytes(*bytes);
    call.reply.resolve(std::get<host::Json>(call.args));
  });
  app.router().add_command("test_fail", [](host::Invocation call) { call.reply.reject("path not found"); });
  app.router().add_command("test_emit", [&app](host::Invocation call) {
    const host::Json& args = std::get<host::Json>(call.args);
    app.events().emit(args.value("event", "test-event"), args.value("payload", host::Json()));
    call.reply.resolve(nullptr);
  });
  // An event whose "data" member is raw bytes, as terminal output is sent.
  app.router().add_command("test_emit_bytes", [&app](host::Invocation call) {
    const host::Json& args = std::get<host::Json>(call.args);
    const auto bytes = args.value("bytes", std::vector<std::uint8_t>{});
    app.events().emit("test-bytes", host::Json{{"sessionId", "s"}, {"data", host::Json::binary(bytes)}});
    call.reply.resolve(nullptr);
  });
  app.router().add_command("test_record", [&recorded](host::Invocation call) {
    recorded.push_back(std::get<host::Json>(call.args));
    call.reply.resolve(nullptr);
  });
  app.router().add_command("test_recorded",
                           [&recorded](host::Invocation call) { call.reply.resolve(recorded); });

  const std::uint16_t port = argc > 1 ? static_cast<std::uint16_t>(std::stoi(argv[1])) : 0;
  if (argc <= 2) return shell::run(program, {.serve = true, .port = port});
  // A time limit of its own for requests to arrive, in milliseconds, and one for a body in all.
  host::ServeOptions options{.port = port,
                             .announce =
                                 [](const std::string& line) {
                                   std::printf("%s\n", line.c_str());
                                   std::fflush(stdout);
                                 },
                             .request_time_limit = std::chrono::milliseconds(std::stol(argv[2]))};
  if (argc > 3) options.request_body_time_limit = std::chrono::milliseconds(std::stol(argv[3]));
  return app.serve(options);
}
