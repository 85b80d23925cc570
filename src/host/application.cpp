/*
 * Builds an Application around one shared Impl and forwards the public calls to it. Construction
 * gives the router its permissions, then registers the version, name and identifier answers, then
 * the core bridges. run() and serve() hand control to the window and development-server halves,
 * which work on the same Impl, and quit() stops the loop they left there. Window hooks, close
 * hooks and page scripts are appended in the order they are registered.
 */
#include "host/application.hpp"

#include "host/application_impl.hpp"
#include "host/asset_server.hpp"
#include "host/bridges/core.hpp"

namespace tavelorn::host {
namespace {

void add_app_bridge(Router& router, const config::Configuration& config) {
  const std::pair<const char*, std::string> answers[] = {
      {"plugin:app|version", config.version},
      {"plugin:app|name", config.product_name},
      {"plugin:app|identifier", config.identifier},
  };
  for (const auto& [name, value] : answers) {
    // The handler captures its own copy of the value, because the answers array is gone when this
    // function returns.
    router.add_command(name, [value](Invocation call) { call.reply.resolve(value); });
  }
}

}  // namespace

std::string served_page_policy(const config::ApplicationContext& context,
                               std::span<const config::PolicyHash> hashes) {
  const auto& security = context.config.security;
  return complete_policy(context.development ? security.dev_csp : security.csp, hashes);
}

Application::Application(config::ApplicationContext context)
    : impl_(std::make_unique<Impl>(std::move(context))) {
  // The address stays good for the Application's life: Impl is on the heap and cannot be copied.
  impl_->router.set_authority(&impl_->context.permissions);
  add_app_bridge(impl_->router, impl_->context.config);
  add_core_bridges(*this);
}

Application::~Application() = default;

const config::ApplicationContext& Application::context() const {
  return impl_->context;
}
Router& Application::router() {
  return impl_->router;
}
EventHub& Application::events() {
  return impl_->events;
}

int Application::run() {
  return run_window(*this, *impl_);
}
int Application::serve(const ServeOptions& options) {
  return run_dev_server(*this, *impl_, options);
}

// Both pointers start as null, so a call before either loop exists does nothing.
void Application::quit() {
  if (impl_->gtk_app) g_application_quit(G_APPLICATION(impl_->gtk_app));
  if (impl_->serve_loop) g_main_loop_quit(impl_->serve_loop);
}

GtkWindow* Application::main_window() const {
  return impl_->window;
}
WebKitWebView* Application::main_web_view() const {
  return impl_->web_view;
}

void Application::on_window_created(std::function<void(GtkWindow*, WebKitWebView*)> callback) {
  impl_->window_created.push_back(std::move(callback));
}

void Application::on_close_requested(std::function<void(const std::string&, GtkWindow*)> callback) {
  impl_->close_requested.push_back(std::move(callback));
}

void Application::add_page_script(std::string script) {
  impl_->page_scripts.push_back(std::move(script));
}

}  // namespace tavelorn::host
