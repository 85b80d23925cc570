#include "shell/startup.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/os_error.hpp"
#include "common/records.hpp"
#include "config/app_assets.hpp"
#include "config/application_context.hpp"
#include "host/app_dirs.hpp"
#include "host/application.hpp"
#include "host/bridges/dialog.hpp"
#include "host/bridges/drag.hpp"
#include "host/bridges/http.hpp"
#include "host/bridges/os.hpp"
#include "host/bridges/process.hpp"
#include "host/bridges/sql.hpp"
#include "host/bridges/updater.hpp"
#include "host/bridges/window_state.hpp"
#include "runner/toolchain.hpp"
#include "shell/close_hook.hpp"
#include "shell/commands.hpp"
#include "shell/dialog_script.hpp"
#include "shell/main_window.hpp"
#include "shell/migrations.hpp"
#include "terminal/output_reader.hpp"

namespace tavelorn::shell {
namespace {

constexpr int kStartFailure = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kStartFailure);
}

// The context is built on a thread of its own with a large stack; the main thread waits for it.
config::ApplicationContext build_context_on_thread() {
  struct Job {
    std::optional<config::ApplicationContext> context;
    std::string error;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->context.emplace(config::build_application_context(config::app_asset_tables()));
        } catch (const std::exception& error) {
          job->error = error.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fail_start("unable to create thread with 8MiB stack: " + common::os_error_text(created));
  }
  pthread_setname_np(thread, "tavelorn-context");
  pthread_join(thread, nullptr);
  if (!job.context) fail_start("the generated application context failed during its creation: " + job.error);
  return std::move(*job.context);
}

// The hidden main window is built (realized, not mapped, its renderer prepared) while its page loads, so
// that show_main_window only maps it. It is built at its saved size when there is one: the size a window
// is built with is the size it is first shown with; and laid out at the size it will show at, so that
// its page is laid out at that size while it loads.
void build_hidden_window(GtkWindow* window, host::WindowStateBridge& window_state) {
  struct Job {
    GtkWindow* window;
    host::WindowStateBridge* window_state;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        const auto* job = static_cast<Job*>(data);
        GtkWidget* widget = GTK_WIDGET(job->window);
        if (gtk_widget_get_realized(widget) || gtk_widget_in_destruction(widget)) return G_SOURCE_REMOVE;
        (void)job->window_state->restore(std::string(host::kMainWindow), job->window, host::kStateSize);
        gtk_widget_realize(widget);
        lay_out_at_shown_size(job->window, job->window_state->record(std::string(host::kMainWindow)));
        prepare_window_renderer(job->window);
        return G_SOURCE_REMOVE;
      },
      new Job{GTK_WINDOW(g_object_ref(window)), &window_state},
      +[](gpointer data) {
        auto* job = static_cast<Job*>(data);
        g_object_unref(job->window);
        delete job;
      });
}

// In the profile folder, beside the window's state: the last toolchain detection.
constexpr std::string_view kKeptToolchainFile = "toolchain.json";

constexpr std::uint32_t kTrackedState =
    host::kStateSize | host::kStatePosition | host::kStateMaximized | host::kStateFullscreen;

}  // namespace

struct BuiltApplication::Parts {
  explicit Parts(config::ApplicationContext context)
      : app(std::move(context)),
        window_state(host::user_config_dir(app.context().config.identifier), kTrackedState,
                     {std::string(host::kMainWindow)}),
        dispatcher(commands, runtime),
        toolchain(
            runtime.context().get_executor(), runner::ToolchainOptions{},
            {host::user_config_dir(app.context().config.identifier) + "/" + std::string(kKeptToolchainFile),
             [events = &app.events()](const runner::ToolchainInfo& found) {
               events->emit(std::string(runner::kToolchainChangedEvent), common::write_value(found));
             }}) {}

  // In the order they are made; they go away in the reverse order.
  host::Application app;
  // The window-state bridge never restores "main" by itself: show_main_window decides how the
  // window is first shown.
  host::WindowStateBridge window_state;
  ManagedState state;
  CommandThread commands;
  AsyncRuntime runtime;
  Dispatcher dispatcher;
  // The detection kept from the last start answers the boot's question when it still holds, and the
  // tools are asked once the window is shown; else the detection starts with the program, beside the web
  // processes' start. The page hears when the tools say otherwise than the kept detection.
  runner::ToolchainHeadStart toolchain;
};

BuiltApplication::BuiltApplication(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
BuiltApplication::BuiltApplication(BuiltApplication&&) noexcept = default;
BuiltApplication& BuiltApplication::operator=(BuiltApplication&&) noexcept = default;
BuiltApplication::~BuiltApplication() = default;

host::Application& BuiltApplication::app() {
  return parts_->app;
}

void BuiltApplication::start_toolchain_detection() {
  // Served, there is no window to wait for.
  parts_->toolchain.start();
  parts_->toolchain.shown();
}

BuiltApplication build_application() {
  std::signal(SIGPIPE, SIG_IGN);
  auto parts = std::make_unique<BuiltApplication::Parts>(build_context_on_thread());
  host::Application& app = parts->app;
  host::WindowStateBridge& window_state = parts->window_state;
  ManagedState& state = parts->state;
  Dispatcher& dispatcher = parts->dispatcher;

  // Bridges, in their order.
  window_state.load();
  app.on_window_created([&window_state](GtkWindow* window, WebKitWebView*) {
    window_state.track(std::string(host::kMainWindow), window);
    build_hidden_window(window, window_state);
  });
  app.on_close_requested([&window_state](const std::string& label, GtkWindow* window) {
    window_state.update(label, window);
    (void)window_state.save();  // the window closes whether or not its state could be kept
  });
  // Without a kept detection that holds, the detection ahead starts as the window's page starts to load,
  // beside the web processes' start, so that it has ended when the page's boot asks for it; started before
  // the window, its probes (a Java runtime's start among them) would slow the toolkit's own start.
  app.on_window_created([toolchain = &parts->toolchain](GtkWindow*, WebKitWebView*) { toolchain->start(); });
  // A terminal flooding beside keys typed elsewhere waits for them: the window says when one comes.
  app.on_window_created([](GtkWindow* window, WebKitWebView*) {
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer) -> gboolean {
          terminal::note_window_key();
          return GDK_EVENT_PROPAGATE;
        }),
        nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
  });

  host::add_http_bridge(app);
  host::add_updater_bridge(app);
  host::add_process_bridge(app);
  host::add_os_bridge(app);
  host::add_drag_bridge(app);
  host::add_dialog_bridge(app);
  app.add_page_script(std::string(kDialogPageScript));

  // The shared objects, then the close hook and the dispatcher.
  auto sql = host::add_sql_bridge(app, "sqlite:tavelorn.db", offline_cache_migrations());
  app.on_close_requested(
      [&state](const std::string&, GtkWindow*) { on_close_requested(*state.terminals, *state.completions); });
  register_commands(dispatcher,
                    Services{&app.events(), &app, &window_state, &state, &parts->toolchain, std::move(sql)});
  app.router().set_fallback([&dispatcher](host::Invocation call) {
    const std::string name = call.name;
    const host::Reply reply = call.reply;
    if (!dispatcher.dispatch(std::move(call))) reply.reject(host::command_not_found_text(name));
  });
  return BuiltApplication(std::move(parts));
}

int run(BuiltApplication& program, const StartOptions& options) {
  host::Application& app = program.app();
  try {
    if (options.serve) {
      program.start_toolchain_detection();
      return app.serve({options.port, [](const std::string& line) {
                          std::printf("%s\n", line.c_str());
                          std::fflush(stdout);
                        }});
    }
    return app.run();
  } catch (const std::exception& error) {
    fail_start(std::string("failed to start Tavelorn: ") + error.what());
  }
}

int run_application(const StartOptions& options) {
  BuiltApplication program = build_application();
  return run(program, options);
}

}  // namespace tavelorn::shell
