#pragma once

// Commands and events between the page and native code, independent of the transport (the
// desktop window's script messages or the development server's HTTP).

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/backlog.hpp"
#include "common/result.hpp"
#include "config/assets.hpp"
#include "config/permissions.hpp"

namespace tavelorn::host {

using Json = nlohmann::ordered_json;
using Bytes = config::Bytes;

// A command's argument: a JSON value, or raw bytes for the commands that take them.
using Arguments = std::variant<Json, Bytes>;
// A JSON value already written as text (large replies are written straight from their records).
struct JsonText {
  std::string text;
};

// A command's one answer: a JSON value, raw bytes, or the failure whose text is shown to the user.
using Answer = std::variant<Json, Bytes, common::Failure, JsonText>;

// The one answer to one call. Copies share the call: the first answer wins and the rest are
// ignored, and when the last copy goes away unanswered the call fails instead of hanging the page.
// Any thread may answer; the transport's sink decides where the answer is delivered.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Reply(Sink sink);

  void send(Answer answer) const;
  void resolve(Json value) const { send(std::move(value)); }
  void resolve_bytes(Bytes bytes) const { send(std::move(bytes)); }
  void reject(std::string message) const { send(common::fail(std::move(message))); }
  void reject(common::Failure failure) const { send(std::move(failure)); }
  // Answers the value, or fails with the result's text.
  void answer(common::Result<Json> result) const {
    if (!result) return reject(result.failure());
    resolve(std::move(result).value());
  }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view kUnansweredText = "the command ended without an answer";
// The answer to a call whose handler threw something that is not an exception with a text.
inline constexpr std::string_view kHandlerFailedText = "the command failed";
// The answer to a call whose name no command has, neither the host's nor the program's own.
std::string command_not_found_text(std::string_view name);

struct Invocation {
  std::string name;
  Arguments args;
  std::string window;  // the label of the calling window
  std::string origin;  // the origin of the calling page, e.g. "tavelorn://localhost"
  Reply reply;
  bool local = true;  // the calling page was served by this program (not a page it navigated to)
};

using CommandHandler = std::function<void(Invocation)>;

// Checks each call against the window's grants, then finds its handler. Handlers run on the thread
// that delivers calls (the main loop) and must not block it: long work answers later, from wherever
// it runs. Whatever a handler throws becomes its call's error text; it never leaves invoke().
class Router {
 public:
  // Without an authority every call passes (tests of the transports).
  void set_authority(const config::PermissionAuthority* authority) { authority_ = authority; }
  // An exact name, e.g. "plugin:app|version".
  void add_command(std::string name, CommandHandler handler);
  // Every name without a command of its own goes here (the program's own dispatcher).
  void set_fallback(CommandHandler handler);
  void invoke(Invocation invocation) const;

 private:
  std::unordered_map<std::string, CommandHandler> commands_;
  CommandHandler fallback_;
  const config::PermissionAuthority* authority_ = nullptr;
};

// Events from native code to the page. Emit from any thread; listeners are called on the main
// loop, in the order the events were emitted. Events still queued when the hub goes away are dropped.
//
// An event may come with a hold (see common::Backlog) that counts it as on its way to the page: the
// hub keeps it while the event is queued, and a transport keeps a copy until it has handed the
// event to its page. Payloads may hold binary values (Json::binary) as members of a top-level
// object: the transports carry them compactly, and the page's listeners get arrays of byte numbers.
class EventHub {
 public:
  using Listener = std::function<void(const std::string& name, const Json& payload)>;
  using TransportListener =
      std::function<void(const std::string& name, const Json& payload, const common::Hold& hold)>;

  EventHub();
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  int subscribe(Listener listener);
  // A transport's listener: it also gets the event's hold, to keep until the page has the event.
  int subscribe_transport(TransportListener listener);
  void unsubscribe(int id);
  void emit(std::string name, Json payload, common::Hold hold = {});

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Runs the function on the default GLib main context, after what is already queued there.
void on_main_loop(std::function<void()> function);

}  // namespace tavelorn::host
