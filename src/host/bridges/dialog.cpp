// The dialog bridge: its message and open dialogs (each in a file of its own) and what they share.

#include "host/bridges/dialog.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "host/application.hpp"
#include "host/bridges/dialog_internal.hpp"

namespace tavelorn::host {
namespace dialogs {

// With "kind", "message" and "expected a string" this gives: invalid args `kind` for command
// `message`: expected a string.
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

common::Status optional_text(const Json& object, const char* key, std::string_view command,
                             std::optional<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_string()) return common::fail(invalid(key, command, "expected a string"));
  // Written after the type check, so a failed read leaves the caller's default untouched as well.
  out = found->get<std::string>();
  return {};
}

common::Status optional_flag(const Json& object, const char* key, std::string_view command, bool& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_boolean()) return common::fail(invalid(key, command, "expected a boolean"));
  out = found->get<bool>();
  return {};
}

// The reads have all run, left to right, by the time this is entered: a failure does not stop the
// later ones from filling their outputs, and the earliest in the list is the one reported.
common::Status first_failure(std::initializer_list<common::Status> reads) {
  for (const common::Status& read : reads) {
    if (!read) return read.failure();
  }
  return {};
}

// Dialogs are GTK's: run on its thread, over the window.
void on_gtk_thread(std::function<void()> work) {
  // On the thread that owns the default main context the work is finished when this returns. From
  // another thread it may still be waiting, so it must own what it needs or refer to things that
  // outlive it.
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
  } else {
    on_main_loop(std::move(work));
  }
}

}  // namespace dialogs

void add_dialog_bridge(Application& app) {
  dialogs::add_message_command(app);
  dialogs::add_open_command(app);
}

}  // namespace tavelorn::host
