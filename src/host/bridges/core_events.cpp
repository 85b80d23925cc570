// The event bridge: the page's listeners, and events the page sends to itself or to a window.

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/records.hpp"
#include "common/result.hpp"
#include "host/application.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/core_internal.hpp"

namespace tavelorn::host {
namespace {

constexpr std::string_view kEventNameText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Arguments that are not a JSON object, a missing or non-text "event" and a name with a forbidden
// character are all refused with the same text. Success therefore also proves to the caller that
// the arguments are an object.
common::Result<std::string> event_name(const Invocation& call) {
  const auto refused = [] { return common::fail(std::string(kEventNameText)); };
  const Json* args = std::get_if<Json>(&call.args);
  if (!args || !args->is_object()) return refused();
  const auto found = args->find("event");
  if (found == args->end() || !found->is_string()) return refused();
  std::string name = found->get<std::string>();
  if (!is_valid_event_name(name)) return refused();
  return name;
}

// A missing payload and arguments that are not an object both give null.
Json payload_of(const Invocation& call) {
  const Json* args = std::get_if<Json>(&call.args);
  if (!args || !args->is_object()) return nullptr;
  return args->value("payload", Json(nullptr));
}

// Whether an emit_to target names the one window: its label, or {kind, label} as the page's event
// client writes it. A kind or label that is not a text is an argument error, like any other
// argument of the wrong type.
common::Result<bool> targets_main(const Json& target) {
  if (target.is_string()) return target.get<std::string>() == kMainWindow;
  // emit_to without a target arrives here as null: it names no window, which is not an error.
  if (target.is_null()) return false;
  const auto refused = [](const Json& value, std::string_view expected) {
    return common::fail(
        common::argument_error_text("emit_to", "target", common::invalid_type_text(value, expected)));
  };
  if (!target.is_object()) return refused(target, "a window label or a target {kind, label}");
  // The key's text; none when it is missing.
  auto text_of = [&](const char* key) -> common::Result<std::optional<std::string>> {
    const auto found = target.find(key);
    if (found == target.end()) return std::optional<std::string>();
    if (!found->is_string()) return refused(*found, "a string");
    return std::optional<std::string>(found->get<std::string>());
  };
  // Both types are checked before the kind is looked at, so {kind: "Any", label: 5} is still
  // refused.
  const auto kind = text_of("kind");
  if (!kind) return kind.failure();
  const auto label = text_of("label");
  if (!label) return label.failure();
  const std::string kind_text = kind.value().value_or(std::string());
  if (kind_text == "Any") return true;
  // A missing label never equals the window's. {kind: "Window", label: "main"} matches, while
  // {label: "main"} alone does not, because its kind is taken as empty.
  return label.value() == kMainWindow && (kind_text == "AnyLabel" || kind_text == "Window" ||
                                          kind_text == "Webview" || kind_text == "WebviewWindow");
}

// The mutex guards both the counter and the map. Ids start at 1 and go up by one with each listen.
struct Listeners {
  std::mutex mutex;
  std::uint32_t next = 1;
  std::map<std::uint32_t, std::string> by_id;
};

}  // namespace

void add_event_bridge(Application& app) {
  // The listen and unlisten handlers share ownership of the table, so it lives as long as the
  // handlers do.
  auto listeners = std::make_shared<Listeners>();
  Router& router = app.router();
  router.add_command("plugin:event|listen", [listeners](Invocation call) {
    const auto name = event_name(call);
    if (!name) return call.reply.reject(name.failure());
    std::lock_guard lock(listeners->mutex);
    const std::uint32_t id = listeners->next++;
    listeners->by_id.emplace(id, name.value());
    call.reply.resolve(id);
  });
  router.add_command("plugin:event|unlisten", [listeners](Invocation call) {
    const auto name = event_name(call);
    if (!name) return call.reply.reject(name.failure());
    std::uint32_t id = 0;
    // read_arg reports a bad argument by throwing, unlike event_name, so the failure is turned
    // into a rejection here.
    try {
      id = common::read_arg<std::uint32_t>(std::get_if<Json>(&call.args), "unlisten", "eventId");
    } catch (const common::CommandFailure& failure) {
      return call.reply.reject(failure.failure());
    }
    std::lock_guard lock(listeners->mutex);
    // The id alone picks the entry; the name is checked only for its form. Erasing an unknown id
    // does nothing, so a repeated unlisten still answers null.
    listeners->by_id.erase(id);
    call.reply.resolve(nullptr);
  });
  router.add_command("plugin:event|emit", [&app](Invocation call) {
    const auto name = event_name(call);
    if (!name) return call.reply.reject(name.failure());
    app.events().emit(name.value(), payload_of(call));
    call.reply.resolve(nullptr);
  });
  router.add_command("plugin:event|emit_to", [&app](Invocation call) {
    const auto name = event_name(call);
    if (!name) return call.reply.reject(name.failure());
    // This get cannot throw: event_name has already refused arguments that are not JSON.
    const Json& args = std::get<Json>(call.args);
    const auto to_main = targets_main(args.value("target", Json(nullptr)));
    if (!to_main) return call.reply.reject(to_main.failure());
    // A well-formed target that is not this window delivers nothing, and the call still answers
    // null.
    if (to_main.value()) app.events().emit(name.value(), payload_of(call));
    call.reply.resolve(nullptr);
  });
}

bool is_valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

}  // namespace tavelorn::host
