// Every command the page can call, native and bridge, with a value of every wrong type in place of
// each of its keys: each call is answered once, with an error text, and the process stays up.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/app_assets.hpp"
#include "host/application.hpp"
#include "host/bridges/bridge_calls.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/dialog.hpp"
#include "host/bridges/drag.hpp"
#include "host/bridges/http.hpp"
#include "host/bridges/os.hpp"
#include "host/bridges/process.hpp"
#include "host/bridges/sql.hpp"
#include "host/bridges/updater.hpp"
#include "shell/commands.hpp"
#include "shell/migrations.hpp"
#include "shell/runtime.hpp"

namespace tavelorn::shell {
namespace {

using host::Json;
namespace fs = std::filesystem;

// A key of a command's argument ("request.root" for a field of the record under "request") and
// the kinds of value it takes: null, bool, unsigned, integer, number, string, array, object, any.
struct Key {
  // One or two names joined by a dot; `with_value` walks them from the outside in. The spelling
  // has to match the name in `base` exactly: another spelling would add a new key beside the valid
  // one, and the call would go out with nothing wrong in it.
  const char* path;
  // Kinds not listed here are the ones the test sends, so leaving one out claims that the command
  // refuses it. An optional key lists "null" as well.
  std::set<std::string> takes;
};

// One command with arguments of the right types and the keys to spoil. Each call spoils a single
// key and leaves the others as they are in `base`, so the wrong value is the only change.
struct CommandCase {
  const char* command;
  Json base;  // valid-looking arguments that would do nothing harmful
  // May name a key that `base` leaves out, such as clientConfig.headers; the wrong value is then
  // added rather than swapped in.
  std::vector<Key> keys;
  // When false, the second loop of the test, with bodies that are not objects, is skipped for this
  // command.
  bool needs_an_object = true;  // a body that is not an object lacks a required key
};

// A value of each kind, and the kinds it counts as.
struct WrongValue {
  Json value;
  // A value can count as several kinds: 0u is unsigned, integer and number, while -1 is only
  // integer and number, and 1.5 only number. Array elements play no part, so the mixed array is
  // simply an "array".
  std::set<std::string> kinds;
};

// Ten values, built on the first call and shared afterwards. Array and object each come both empty
// and filled, so that a command is tried with a container that has something to read as well as
// one that has nothing.
const std::vector<WrongValue>& wrong_values() {
  static const std::vector<WrongValue> values = {
      {Json(nullptr), {"null"}},
      {Json(true), {"bool"}},
      {Json(0u), {"unsigned", "integer", "number"}},
      {Json(-1), {"integer", "number"}},
      {Json(1.5), {"number"}},
      {Json("text"), {"string"}},
      {Json::array(), {"array"}},
      {Json::array({1, "two"}), {"array"}},
      {Json::object(), {"object"}},
      {Json{{"a", 1}}, {"object"}},
  };
  return values;
}

// One shared kind is enough to count as accepted. A key that takes "number" accepts 0u, -1 and
// 1.5; a key that takes "unsigned" accepts only 0u, so -1 and 1.5 are sent to it as wrong values.
bool takes(const Key& key, const WrongValue& value) {
  // Such a key has no wrong value, so no call is made for it; it is listed to show that the
  // command has it.
  if (key.takes.contains("any")) return true;
  for (const std::string& kind : value.kinds) {
    if (key.takes.contains(kind)) return true;
  }
  return false;
}

// The argument with the value at `path` ("a.b") replaced.
Json with_value(Json args, std::string_view path, const Json& value) {
  // `args` is the function's own copy, so the case's `base` stays intact for the next value. `at`
  // points into that copy and moves one level down for each dot.
  Json* at = &args;
  while (true) {
    // For "request.root" the first pass finds the dot, steps into "request" and leaves "root" as
    // the path; the second pass finds no dot, sets "root" and returns.
    const std::size_t dot = path.find('.');
    // Without a dot the length is npos, which makes substr take all that is left.
    const std::string name(path.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*at)[name] = value;
      return args;
    }
    // The value at each outer name has to be an object in `base`, since a string or number cannot
    // be indexed by a name. That is why "target" is given as an object although the command also
    // takes a string there.
    at = &(*at)[name];
    path.remove_prefix(dot + 1);
  }
}

// A folder that is not expected to exist, so a call whose wrong value is let through still finds
// no files to read or change.
const std::string kNoRoot = "/nonexistent/tavelorn-fuzz-root";
const std::set<std::string> kText = {"string"};
const std::set<std::string> kOptionalText = {"string", "null"};
// An array in place of the record counts as accepted and is not sent. Keys that must refuse
// arrays, such as clientConfig, list {"object"} instead. Of the ten values, six are left as wrong
// for a record.
const std::set<std::string> kRecord = {"object", "array"};
// Only the kind is checked here, not the 16-bit range: 0u is the one value skipped, and the other
// nine are sent.
const std::set<std::string> kU16 = {"unsigned"};
const std::set<std::string> kOptionalU16 = {"unsigned", "null"};

// The table that drives the test. Arguments shared by several commands are built first and copied
// into each case.
std::vector<CommandCase> command_cases() {
  const Json root_relative = {{"root", kNoRoot}, {"relative", "a.py"}};
  const Json request = {{"request", {{"root", kNoRoot}, {"relative", "a.py"}}}};
  const Json from_to = {{"request", {{"root", kNoRoot}, {"fromRelative", "a.py"}, {"toRelative", "b.py"}}}};
  const std::vector<Key> root_relative_keys = {{"root", kText}, {"relative", kText}};
  // The record is listed as a key itself, next to its fields. Replacing "request" tries a wrong
  // value for the whole record; replacing "request.root" keeps the record and spoils one field.
  const std::vector<Key> from_to_keys = {{"request", kRecord},
                                         {"request.root", kText},
                                         {"request.fromRelative", kText},
                                         {"request.toRelative", kText}};
  // Headers, data and the other optional settings are left out here; `with_value` adds them one at
  // a time. The .invalid ending is reserved and never names a real host.
  const Json client_config = {
      {"clientConfig", {{"url", "https://not-in-scope.invalid/"}, {"method", "POST"}}}};
  // Each row holds the command, its base arguments and its keys, with a last `false` where bodies
  // that are not objects are not to be tried. Base values point at things not expected to exist,
  // such as the id 99999 or the session "none", so that a call that gets past the type checks has
  // little to act on.
  return {
      // ---- native commands
      {"list_local_code_files", {{"root", kNoRoot}}, {{"root", kText}}},
      {"list_local_code_files_stamped",
       {{"root", kNoRoot}, {"known", "0123456789abcdef"}},
       {{"root", kText}, {"known", kOptionalText}}},
      {"expand_home_path", {{"path", "~/lab"}}, {{"path", kText}}},
      {"read_local_file", root_relative, root_relative_keys},
      {"read_local_file_preview", root_relative, root_relative_keys},
      {"open_local_file_external", root_relative, root_relative_keys},
      {"create_local_dir", root_relative, root_relative_keys},
      {"write_local_file",
       {{"root", kNoRoot}, {"relative", "a.py"}, {"content", "x"}},
       {{"root", kText}, {"relative", kText}, {"content", kText}}},
      {"create_local_file",
       {{"request", {{"root", kNoRoot}, {"relative", "a.py"}, {"content", "x"}}}},
       {{"request", kRecord},
        {"request.root", kText},
        {"request.relative", kText},
        {"request.content", kText}}},
      {"delete_local_entry",
       request,
       {{"request", kRecord}, {"request.root", kText}, {"request.relative", kText}}},
      {"rename_local_entry", from_to, from_to_keys},
      {"copy_local_file", from_to, from_to_keys},
      {"reveal_local_entry",
       request,
       {{"request", kRecord}, {"request.root", kText}, {"request.relative", kOptionalText}}},
      {"open_web_url", {{"url", "https://not-allowed.invalid/"}}, {{"url", kText}}},
      {"import_external_entries",
       {{"request",
         {{"root", kNoRoot}, {"destinationRelative", nullptr}, {"sources", Json::array({"/nonexistent"})}}}},
       {{"request", kRecord},
        {"request.root", kText},
        {"request.destinationRelative", kOptionalText},
        {"request.sources", {"array"}}}},
      {"read_external_project_entries",
       {{"sources", Json::array({"/nonexistent"})}},
       {{"sources", {"array"}}}},
      {"prepare_workspace_drag",
       {{"entries", Json::array({{{"relative", "../x"}, {"kind", "file"}, {"content", "x"}}})}},
       {{"entries", {"array"}}}},
      {"run_program",
       {{"request",
         {{"language", "cobol"},
          {"entry_file_name", "a.cob"},
          {"source", ""},
          {"stdin", ""},
          {"timeout_ms", 1}}}},
       {{"request", kRecord},
        {"request.language", kText},
        {"request.entry_file_name", kText},
        {"request.source", kText},
        {"request.stdin", kText},
        {"request.timeout_ms", {"unsigned"}}}},
      {"python_completions",
       {{"request",
         {{"source", ""},
          {"line", 1},
          {"column", 0},
          {"fileName", "a.py"},
          {"pythonPath", "/nonexistent/python"},
          {"workspaceRoot", nullptr},
          {"relativePath", nullptr}}}},
       {{"request", kRecord},
        {"request.source", kText},
        {"request.line", {"unsigned"}},
        {"request.column", {"unsigned"}},
        {"request.fileName", kText},
        {"request.pythonPath", kOptionalText},
        {"request.workspaceRoot", kOptionalText},
        {"request.relativePath", kOptionalText}}},
      {"terminal_spawn",
       {{"sessionId", "fuzz"}, {"root", kNoRoot}, {"cols", 80}, {"rows", 24}},
       {{"sessionId", kText}, {"root", kText}, {"cols", kOptionalU16}, {"rows", kOptionalU16}}},
      {"terminal_write",
       {{"sessionId", "none"}, {"data", Json::array({65})}},
       {{"sessionId", kText}, {"data", {"array"}}}},
      {"terminal_resize",
       {{"sessionId", "none"}, {"cols", 80}, {"rows", 24}},
       {{"sessionId", kText}, {"cols", kU16}, {"rows", kU16}}},
      {"terminal_kill", {{"sessionId", "none"}}, {{"sessionId", kText}}},
      {"run_interactive",
       {{"sessionId", "fuzz"},
        {"request",
         {{"language", "cobol"},
          {"entryFileName", "a.cob"},
          {"source", ""},
          {"workspaceRoot", nullptr},
          {"relativePath", nullptr},
          {"cols", 80},
          {"rows", 24}}}},
       {{"sessionId", kText},
        {"request", kRecord},
        {"request.language", kText},
        {"request.entryFileName", kText},
        {"request.source", kText},
        {"request.workspaceRoot", kOptionalText},
        {"request.relativePath", kOptionalText},
        {"request.cols", kOptionalU16},
        {"request.rows", kOptionalU16}}},
      {"show_main_window", {{"background", "#000000"}}, {{"background", kOptionalText}}, false},
      // ---- bridges
      {"plugin:event|listen", {{"event", "fuzz"}, {"handler", 1}}, {{"event", kText}, {"handler", {"any"}}}},
      {"plugin:event|unlisten",
       {{"event", "fuzz"}, {"eventId", 99999}},
       {{"event", kText}, {"eventId", {"unsigned"}}}},
      {"plugin:event|emit", {{"event", "fuzz"}, {"payload", 1}}, {{"event", kText}, {"payload", {"any"}}}},
      {"plugin:event|emit_to",
       {{"event", "fuzz"}, {"target", {{"kind", "Window"}, {"label", "elsewhere"}}}, {"payload", 1}},
       {{"event", kText},
        {"target", {"string", "object", "null"}},
        {"target.kind", kText},
        {"target.label", kText},
        {"payload", {"any"}}}},
      {"plugin:window|set_resizable",
       {{"label", "main"}, {"value", true}},
       {{"label", kOptionalText}, {"value", {"bool"}}},
       false},
      {"plugin:window|set_size",
       {{"label", "main"}, {"value", {{"width", 800}, {"height", 600}}}},
       {{"label", kOptionalText}, {"value", {"object"}}},
       false},
      {"plugin:window|maximize", {{"label", "main"}}, {{"label", kOptionalText}}, false},
      {"plugin:dialog|message",
       {{"message", "m"},
        {"title", "t"},
        {"kind", "info"},
        {"buttons", "Ok"},
        {"okLabel", "o"},
        {"cancelLabel", "c"}},
       {{"message", kText},
        {"title", kOptionalText},
        {"kind", kOptionalText},
        {"buttons", kOptionalText},
        {"okLabel", kOptionalText},
        {"cancelLabel", kOptionalText}}},
      {"plugin:dialog|open",
       {{"options",
         {{"directory", false},
          {"multiple", false},
          {"title", "t"},
          {"defaultPath", "/"},
          {"filters", Json::array()}}}},
       {{"options", {"object", "null"}},
        {"options.directory", {"bool", "null"}},
        {"options.multiple", {"bool", "null"}},
        {"options.title", kOptionalText},
        {"options.defaultPath", kOptionalText},
        {"options.filters", {"array", "null"}}},
       false},
      {"plugin:drag|start_drag",
       {{"items", Json::array({"/"})}, {"image", nullptr}, {"mode", "copy"}, {"onEvent", "fuzz"}},
       {{"items", {"array"}}, {"image", kOptionalText}, {"mode", kOptionalText}, {"onEvent", kOptionalText}}},
      {"plugin:updater|download_and_install",
       {{"id", 99999}, {"onEvent", "fuzz"}},
       {{"id", {"unsigned"}}, {"onEvent", kOptionalText}}},
      {"plugin:http|fetch",
       client_config,
       {{"clientConfig", {"object"}},
        {"clientConfig.url", kText},
        {"clientConfig.method", kOptionalText},
        {"clientConfig.headers", {"array", "null"}},
        {"clientConfig.data", {"array", "null"}},
        {"clientConfig.connectTimeout", {"number", "null"}},
        {"clientConfig.maxRedirections", {"unsigned", "null"}}}},
      {"plugin:http|fetch_send", {{"rid", 99999}}, {{"rid", {"unsigned"}}}},
      {"plugin:http|fetch_read_body", {{"rid", 99999}}, {{"rid", {"unsigned"}}}},
      {"plugin:http|fetch_cancel", {{"rid", 99999}}, {{"rid", {"unsigned"}}}},
      {"plugin:http|fetch_cancel_body", {{"rid", 99999}}, {{"rid", {"unsigned"}}}},
      {"plugin:sql|load", {{"db", "sqlite:fuzz.db"}}, {{"db", kText}}},
      {"plugin:sql|select",
       {{"db", "sqlite:tavelorn.db"}, {"query", "SELECT 1"}, {"values", Json::array()}},
       {{"db", kText}, {"query", kText}, {"values", {"array", "null"}}}},
      {"plugin:sql|execute",
       {{"db", "sqlite:tavelorn.db"}, {"query", "SELECT 1"}, {"values", Json::array()}},
       {{"db", kText}, {"query", kText}, {"values", {"array", "null"}}}},
      {"plugin:sql|close", {{"db", "sqlite:other.db"}}, {{"db", kOptionalText}}, false},
  };
}

// The program's commands as start-up puts them together, without a window, with the
// configuration folder in a folder of the test's own.
class Program {
 public:
  // Members are built in the order they are declared, whatever this list says: `config_` first,
  // because making the folder also sets the environment variable, and `dispatcher_` last, because
  // it is handed `commands_` and `runtime_`.
  Program()
      : config_(make_config_folder()),
        app_(config::build_application_context(config::app_asset_tables())),
        dispatcher_(commands_, runtime_) {
    host::add_http_bridge(app_);
    host::add_updater_bridge(app_);
    host::add_process_bridge(app_);
    host::add_os_bridge(app_);
    host::add_drag_bridge(app_);
    host::add_dialog_bridge(app_);
    host::add_sql_bridge(app_, "sqlite:tavelorn.db", offline_cache_migrations());
    // The null pointer stands for the missing window. The other pointers lead to members of this
    // object, which therefore has to stay where it was built.
    register_commands(dispatcher_, Services{&app_.events(), &app_, nullptr, &state_});
    // Sends calls that reach the fallback on to the native commands, so bridge and native commands
    // are both called through the one router.
    app_.router().set_fallback([this](host::Invocation call) {
      // Name and reply are copied out before `call` is moved away, because both are needed
      // afterwards if the dispatcher does not know the command.
      const std::string name = call.name;
      const host::Reply reply = call.reply;
      // The not-found reply is an error text too, so a command name in the table has to match a
      // registered one for its case to test the types.
      if (!dispatcher_.dispatch(std::move(call))) reply.reject(host::command_not_found_text(name));
    });
  }
  ~Program() {
    // Passing an error code keeps `remove_all` from throwing out of the destructor when the folder
    // cannot be removed.
    std::error_code ignored;
    fs::remove_all(config_, ignored);
  }

  // Makes one call and blocks until it is answered or 20 seconds have passed, so calls run one
  // after another and a command that never replies cannot hang the whole test.
  testing::Answer call(const std::string& name, host::Arguments args) {
    testing::PendingCall pending;
    app_.router().invoke(
        host::Invocation{name, std::move(args), "main", "tavelorn://localhost", pending.reply(), true});
    return pending.wait(std::chrono::seconds(20));
  }

 private:
  static fs::path make_config_folder() {
    // mkdtemp needs the six X at the end and writes the real name over them in place, so `pattern`
    // holds the created folder's path from then on.
    std::string pattern = (fs::temp_directory_path() / "tavelorn-fuzz-XXXXXX").string();
    // Throwing here ends the constructor before any other member is built, so the test does not go
    // on with the user's own configuration folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    return pattern;
  }

  // Has to stay the first member: its initializer sets XDG_CONFIG_HOME, which must be in place
  // before `app_` is built.
  fs::path config_;
  host::Application app_;
  ManagedState state_;
  CommandThread commands_;
  AsyncRuntime runtime_;
  // Declared after the thread and the runtime it is given, so it is also destroyed before them.
  Dispatcher dispatcher_;
};

TEST(CommandFuzz, EveryWrongTypeForEveryKeyIsAnErrorAnswer) {
  // One program serves all the calls, so harm done by an early call can show in a later one. The
  // database is loaded first so that the select and execute cases have an open database and are
  // left with the wrong type as the reason to fail.
  Program program;
  // The database the SQL cases use.
  ASSERT_FALSE(program.call("plugin:sql|load", Json{{"db", "sqlite:tavelorn.db"}}).error);

  // For list_local_code_files, whose one key takes text, this makes nine calls with wrong values
  // and then five with bodies that are not objects.
  for (const CommandCase& c : command_cases()) {
    for (const Key& key : c.keys) {
      for (const WrongValue& wrong : wrong_values()) {
        // An accepted value could rightly succeed, so nothing can be expected of it here.
        if (takes(key, wrong)) continue;
        const Json args = with_value(c.base, key.path, wrong.value);
        const testing::Answer answer = program.call(c.command, args);
        // EXPECT rather than ASSERT lets the run go on after a failure, so one run reports all the
        // failing combinations, each with its command and arguments. A count of 0 would mean no
        // reply in time, and 2 a second reply to the same call.
        EXPECT_EQ(answer.answers, 1) << c.command << " " << args.dump();
        EXPECT_TRUE(answer.error && !answer.error->empty())
            << c.command << " " << args.dump() << " answered "
            << (answer.value ? answer.value->dump() : std::string("bytes"));
      }
    }
    // Leaves only the rest of this command's checks; the loop goes on with the next case.
    if (!c.needs_an_object) continue;
    // Bodies that are not an object have none of the keys.
    for (const host::Arguments& body :
         {host::Arguments(Json(nullptr)), host::Arguments(Json(5)), host::Arguments(Json("text")),
          host::Arguments(Json::array()), host::Arguments(host::Bytes{1, 2, 3})}) {
      // The bodies are null, a number, a text, an empty array and three raw bytes, the last being
      // no JSON at all.
      const testing::Answer answer = program.call(c.command, body);
      EXPECT_EQ(answer.answers, 1) << c.command;
      EXPECT_TRUE(answer.error && !answer.error->empty())
          << c.command << " answered a body of the wrong kind";
    }
  }
  // Still serving.
  EXPECT_EQ(
      program.call("plugin:sql|select", Json{{"db", "sqlite:tavelorn.db"}, {"query", "SELECT 1 AS one"}})
          .value,
      Json::parse(R"([{"one": 1}])"));
}

}  // namespace
}  // namespace tavelorn::shell
