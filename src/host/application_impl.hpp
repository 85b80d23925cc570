#pragma once

// Internals of Application shared by its window and development-server halves.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <vector>

#include "common/live_count.hpp"
#include "host/application.hpp"
#include "host/page_fonts.hpp"

namespace tavelorn::host {

struct Application::Impl {
  explicit Impl(config::ApplicationContext ctx) : context(std::move(ctx)) {}
  // The asset scheme's worker threads read the assets and the page fonts below.
  ~Impl() { asset_jobs.wait_idle(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  config::ApplicationContext context;
  EventHub events;
  // After the event hub, so destroyed before it: the bridges its handlers hold (and their worker
  // threads, which may still emit events) are gone before the hub is.
  Router router;

  GtkApplication* gtk_app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  GMainLoop* serve_loop = nullptr;
  std::string start_error;  // why the window could not be created
  std::vector<std::function<void(GtkWindow*, WebKitWebView*)>> window_created;
  std::vector<std::function<void(const std::string&, GtkWindow*)>> close_requested;
  std::vector<std::string> page_scripts;
  // The interface's font faces served to the window's page; set before its page loads, read by the
  // asset scheme's worker threads.
  PageFonts page_fonts;
  // The asset scheme's requests being read on worker threads.
  common::LiveCount asset_jobs;
};

int run_window(Application& app, Application::Impl& impl);
int run_dev_server(Application& app, Application::Impl& impl, const ServeOptions& options);

// The page policy the host applies to a served page, with the page's own hashes added.
std::string served_page_policy(const config::ApplicationContext& context,
                               std::span<const config::PolicyHash> hashes);

}  // namespace tavelorn::host
