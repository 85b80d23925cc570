#pragma once

// The one door from the page to the program's own commands: exact names, arguments read in order,
// synchronous commands on the serial command thread (or the main loop, for the few that touch the
// window), task commands on the asynchronous runtime. Every recognised call is answered once.

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <string>
#include <variant>

#include "common/json_text.hpp"
#include "common/records.hpp"
#include "common/result.hpp"
#include "host/ipc.hpp"
#include "shell/runtime.hpp"

namespace tavelorn::shell {

// One call as a command body sees it.
struct Call {
  std::string name;
  host::Arguments args;
  std::string window;  // the label of the calling window; empty when the caller has no window

  // The JSON body, or null when the call carried raw bytes.
  const host::Json* json() const { return std::get_if<host::Json>(&args); }
  // Reads one argument by key; throws common::CommandFailure with the argument error text.
  template <typename T>
  T arg(std::string_view key) const {
    return common::read_arg<T>(json(), name, key);
  }
};

// What a command answers with when it succeeds: a JSON value, raw bytes, or JSON already written
// as text.
using Value = std::variant<host::Json, host::Bytes, host::JsonText>;

// What a command body returns: its value, or the failure whose text the page gets. The dispatcher
// alone turns it into the reply.
using Outcome = common::Result<Value>;

// A command that answers nothing answers JSON null.
inline Value nothing() {
  return host::Json(nullptr);
}

// The answer of an operation with no value: JSON null, or its failure.
inline Outcome answer(const common::Status& status) {
  if (!status) return status.failure();
  return nothing();
}

// The answer of an operation with a value: the value written as JSON text straight from the
// record (a listing may hold tens of thousands of records), or its failure.
template <class T>
Outcome answer(const common::Result<T>& result) {
  if (!result) return result.failure();
  return Value(host::JsonText{common::write_json_text(result.value())});
}

// Where a synchronous body runs: on the one command thread, in arrival order; on the main loop (it
// touches the window); or on a thread of its own, for a body that waits on something outside this
// program (the file manager), so that the commands behind it do not wait too.
enum class Runs { command_thread, main_loop, own_thread };

using Body = std::function<Outcome(const Call&)>;
using TaskBody = std::function<asio::awaitable<Outcome>(Call)>;

class Dispatcher {
 public:
  Dispatcher(CommandThread& commands, AsyncRuntime& runtime) : commands_(commands), runtime_(runtime) {}

  void add(std::string name, Body body, Runs runs = Runs::command_thread);
  void add_task(std::string name, TaskBody body);

  // True when the name is one of ours: the call is then answered, now or later. False leaves the
  // call unanswered for the host to refuse.
  bool dispatch(host::Invocation invocation);

 private:
  struct Entry {
    Body body;
    TaskBody task;
    Runs runs = Runs::command_thread;
  };

  CommandThread& commands_;
  AsyncRuntime& runtime_;
  std::map<std::string, Entry, std::less<>> table_;
};

// The reply to an outcome: the value as it is, or the failure's text as the command's error.
host::Answer to_answer(Outcome outcome);

// Runs a body and turns what it throws into its failure: an argument failure's text, or the
// exception's text for anything the body did not expect.
Outcome run_body(const Body& body, const Call& call);

}  // namespace tavelorn::shell
