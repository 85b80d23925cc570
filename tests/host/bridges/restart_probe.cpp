// A program that restarts itself once through the process bridge, then closes its window. Every
// step goes into the log file named by its first argument, with its process id:
//   start PID, close PID (the close hook), exit PID STATUS (run() has returned).

#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/application_context.hpp"
#include "host/application.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/process.hpp"

namespace tavelorn::config {
const EmbeddedAssetTables& bridges_fixture_tables();
}

using namespace tavelorn;

namespace {

void log_line(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << " " << getpid() << "\n";
}

bool started_before(const std::string& path) {
  std::ifstream file(path);
  std::string word;
  int starts = 0;
  while (file >> word) starts += word == "start";
  return starts > 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string log = argv[1];
  log_line(log, "start");
  const bool restarted = started_before(log);

  host::Application app(config::build_application_context(config::bridges_fixture_tables()));
  host::add_process_bridge(app);
  app.on_close_requested([&](const std::string&, GtkWindow*) { log_line(log, "close"); });
  app.on_window_created([&](GtkWindow*, WebKitWebView*) {
    host::on_main_loop([&app, restarted] {
      if (restarted) {
        host::close_window(app.main_window());
        return;
      }
      // Through the router, as the page calls it: the main window's grant applies.
      app.router().invoke(host::Invocation{"plugin:process|restart", host::Json::object(), "main",
                                           "tavelorn://localhost", host::Reply([](host::Answer) {}), true});
    });
  });
  const int status = app.run();
  std::ofstream(log, std::ios::app) << "exit " << getpid() << " " << status << "\n";
  return status;
}
