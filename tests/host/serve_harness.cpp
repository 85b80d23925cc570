// The program's development server with a few commands that browser tests drive it with: the
// real interface and bridges, plus an echo, event triggers and an order recorder.

#include <cstdio>
#include <string>
#include <vector>

#include "config/app_assets.hpp"
#include "config/application_context.hpp"
#include "host/application.hpp"
#include "host/bridges/dialog.hpp"
#include "host/bridges/http.hpp"
#include "host/bridges/os.hpp"
#include "host/bridges/sql.hpp"
#include "main/migrations.hpp"

using namespace tavelorn;

int main(int argc, char** argv) {
  host::Application app(config::build_application_context(config::app_asset_tables()));
  // The bridges of start-up that browser tests reach; without a window, the page answers dialogs itself.
  host::add_http_bridge(app);
  host::add_os_bridge(app);
  host::add_dialog_bridge(app);
  host::add_sql_bridge(app, "sqlite:tavelorn.db", shell::offline_cache_migrations());
  std::vector<host::Json> recorded;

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
  return app.serve({port, [](const std::string& line) {
                      std::printf("%s\n", line.c_str());
                      std::fflush(stdout);
                    }});
}
