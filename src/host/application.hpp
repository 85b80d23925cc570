#pragma once

// The web-view application host: the window "main" with the embedded interface, the command and
// event channel to its page, and the development server that offers the same over loopback HTTP.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/application_context.hpp"
#include "host/ipc.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tavelorn::host {

// The label of the one window, and the identity calls from the development server take.
inline constexpr std::string_view kMainWindow = "main";

struct ServeOptions {
  std::uint16_t port = 0;  // 0: any free port
  // Receives the one line announcing the address and token (standard output in the program).
  std::function<void(const std::string&)> announce;
  // The largest request body the server reads; a call with a larger one is refused unread.
  std::size_t max_body = std::size_t{64} << 20;
  // How long a request's head may take to arrive once its connection is accepted, and how long its
  // body may stay silent; a request that takes longer has its connection closed.
  std::chrono::milliseconds request_time_limit{5000};
  // How long a request's body may take to arrive in all, however steadily it trickles in.
  std::chrono::milliseconds request_body_time_limit{30000};
};

class Application {
 public:
  explicit Application(config::ApplicationContext context);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const config::ApplicationContext& context() const;
  Router& router();
  EventHub& events();

  // Creates the window "main" from the configuration and runs the main loop until the last window
  // has closed. Returns the exit status.
  int run();
  // Serves the interface and the commands over loopback HTTP until the process is told to stop
  // (SIGINT or SIGTERM). Returns the exit status.
  int serve(const ServeOptions& options);
  // Ends the main loop of run() or serve().
  void quit();

  // The main window and its web view while run() is running, else null. Main thread only.
  GtkWindow* main_window() const;
  WebKitWebView* main_web_view() const;
  // Called on the main thread once the window "main" and its web view exist, before the page loads.
  void on_window_created(std::function<void(GtkWindow*, WebKitWebView*)> callback);
  // Called on the main thread when a window is asked to close; the close then goes ahead.
  void on_close_requested(std::function<void(const std::string& label, GtkWindow*)> callback);
  // A script injected at document start into the desktop window's page, after the host's own runtime.
  void add_page_script(std::string script);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Paints a window and its web view in one colour (shown before the page paints). Main thread only.
void set_background(GtkWindow* window, WebKitWebView* view, const config::Rgba& color);

}  // namespace tavelorn::host
