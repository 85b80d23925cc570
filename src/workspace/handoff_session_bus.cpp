// Asking the file manager on the session bus to show entries (org.freedesktop.FileManager1).
#include "workspace/handoff.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>

#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {
namespace {

// The session bus's address as the environment gives it: DBUS_SESSION_BUS_ADDRESS, else the
// socket "bus" in XDG_RUNTIME_DIR. None when there is neither (no bus is ever started for this).
std::optional<std::string> session_bus_address(const process::Environment& environment) {
  if (auto address = environment.get("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
    return address;
  }
  const auto runtime_dir = environment.get("XDG_RUNTIME_DIR");
  if (!runtime_dir || runtime_dir->empty() || runtime_dir->front() != '/') return std::nullopt;
  const std::string socket_path = *runtime_dir + "/bus";
  struct stat attributes;
  if (!stat_path(socket_path, attributes) || !S_ISSOCK(attributes.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket_path.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

template <class T>
struct GUnref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// One asynchronous step, finished by the callback that GIO calls on our private context.
struct Step {
  bool done = false;
  GPtr<GAsyncResult> result;

  static void finish(GObject*, GAsyncResult* result, gpointer data) {
    auto* step = static_cast<Step*>(data);
    step->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    step->done = true;
  }
};

// A main context of this thread's own for the duration of one exchange, with a deadline that
// cancels whatever is still waiting.
class PrivateLoop {
 public:
  explicit PrivateLoop(std::chrono::milliseconds wait)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    const auto ms = std::max<std::chrono::milliseconds::rep>(0, wait.count());
    timer_ =
        g_timeout_source_new(static_cast<guint>(std::min<std::chrono::milliseconds::rep>(ms, G_MAXUINT)));
    g_source_set_callback(
        timer_,
        [](gpointer cancellable) {
          g_cancellable_cancel(G_CANCELLABLE(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_.get(), nullptr);
    g_source_attach(timer_, context_);
  }
  ~PrivateLoop() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateLoop(const PrivateLoop&) = delete;
  PrivateLoop& operator=(const PrivateLoop&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }
  void run_until(const Step& step) {
    while (!step.done) g_main_context_iteration(context_, TRUE);
  }

 private:
  GMainContext* context_;
  GPtr<GCancellable> cancellable_;
  GSource* timer_ = nullptr;
};

}  // namespace

bool show_items_on_session_bus(const std::vector<std::string>& paths, const process::Environment& environment,
                               std::chrono::milliseconds wait) {
  const auto address = session_bus_address(environment);
  if (!address) return false;

  std::vector<std::string> uris;
  for (const std::string& path : paths) {
    if (path.find('\0') != std::string::npos) return false;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return false;
    uris.emplace_back(uri);
    g_free(uri);
  }

  PrivateLoop loop(wait);
  GError* raw_error = nullptr;
  Step connecting;
  g_dbus_connection_new_for_address(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, loop.cancellable(), &Step::finish, &connecting);
  loop.run_until(connecting);
  GPtr<GDBusConnection> connection(
      g_dbus_connection_new_for_address_finish(connecting.result.get(), &raw_error));
  ErrorPtr connect_error(raw_error);
  if (!connection) return false;
  auto close = [&connection] {
    // Whatever was sent is written out before the connection goes.
    g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  };
  if (loop.expired()) {
    close();
    return false;
  }

  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  Step calling;
  g_dbus_connection_call(connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, loop.cancellable(), &Step::finish,
                         &calling);
  loop.run_until(calling);
  raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(connection.get(), calling.result.get(), &raw_error);
  ErrorPtr call_error(raw_error);
  bool shown = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  // No answer in time: the call went out and a file manager that is still starting will show the
  // entry; opening the folder as well would show it twice. Any other error: nobody took it.
  if (!shown && g_error_matches(call_error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) shown = true;

  close();
  return shown;
}

}  // namespace tavelorn::workspace
