// The bridges that need no window: events, the application and OS information, and what the
// window and dialog commands say when there is no window (the development server).

#include <gtest/gtest.h>

#include "bridge_calls.hpp"
#include "common/records.hpp"
#include "config/application_context.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/dialog.hpp"
#include "host/bridges/os.hpp"
#include "host/bridges/process.hpp"

namespace tavelorn::config {
const EmbeddedAssetTables& bridges_fixture_tables();
}

namespace tavelorn::host {
namespace {

// Runs an Application that has no window, with the process, os and dialog bridges added, and
// records the events it delivers. GoogleTest builds a new fixture for each test, so recorded
// events do not carry over.
class CoreBridges : public ::testing::Test {
 protected:
  CoreBridges() : app_(config::build_application_context(config::bridges_fixture_tables())) {
    add_process_bridge(app_);
    add_os_bridge(app_);
    add_dialog_bridge(app_);
    app_.events().subscribe(
        [this](const std::string& name, const Json& payload) { events_.emplace_back(name, payload); });
  }

  // Sends the command through testing::call, qualified because the plain name would find this
  // method, and checks that exactly one answer came. On a time-out the count is 0 and error holds
  // "no answer in time", so the count check fails even where the caller ignores the result.
  testing::Answer call(const std::string& name, Json args = Json::object()) {
    testing::Answer answer = testing::call(app_, name, std::move(args));
    EXPECT_EQ(answer.answers, 1) << name;
    return answer;
  }

  Application app_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Comparing with Json(nullptr) asks for a value that is JSON null; a failed command leaves value
// empty and does not match. Whether an event was sent is judged once, from the full events_ list
// further down.
TEST_F(CoreBridges, PageEventsReachListenersLikeNativeOnes) {
  EXPECT_EQ(call("plugin:event|emit", {{"event", "sync-done"}, {"payload", {{"ok", true}}}}).value,
            Json(nullptr));
  // emit_to reaches the one window under any of the names the page's client gives it.
  const Json targets[] = {"main",
                          {{"kind", "Any"}},
                          {{"kind", "Window"}, {"label", "main"}},
                          {{"kind", "AnyLabel"}, {"label", "main"}}};
  for (const Json& target : targets) {
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", target}, {"event", "to-main"}, {"payload", 1}}).value,
              Json(nullptr));
  }
  // Neither target names the window, and mainx would slip through a match on the first letters
  // alone. The answers are not compared here; the proof is that elsewhere is absent from events_.
  for (const Json& target : {Json("other"), Json({{"kind", "Window"}, {"label", "mainx"}})}) {
    call("plugin:event|emit_to", {{"target", target}, {"event", "elsewhere"}, {"payload", 1}});
  }
  // A kind or label that is not a text is refused like any argument of the wrong type; nothing is sent.
  const struct {
    Json target;
    std::string found;
  } wrong_targets[] = {
      {{{"kind", nullptr}}, "null"},        {{{"kind", 0}}, "integer `0`"},
      {{{"kind", true}}, "boolean `true`"}, {{{"kind", Json::array()}}, "sequence"},
      {{{"kind", Json::object()}}, "map"},  {{{"kind", "Window"}, {"label", 5}}, "integer `5`"},
  };
  // The error names the target argument even when the wrong type sits in one of its fields. In the
  // last row kind is a text, so the 5 in label is what gets reported, as integer `5`.
  for (const auto& c : wrong_targets) {
    EXPECT_EQ(
        call("plugin:event|emit_to", {{"target", c.target}, {"event", "refused"}, {"payload", 1}}).error,
        "invalid args `target` for command `emit_to`: invalid type: " + c.found + ", expected a string")
        << c.target.dump();
  }
  // The text "1" is not converted to a number. -1 is an integer but outside the range of u32, so
  // it is reported as an invalid value instead of an invalid type.
  for (const auto& [id, reason] : {std::pair{Json(nullptr), "invalid type: null, expected u32"},
                                   std::pair{Json("1"), "invalid type: string \"1\", expected u32"},
                                   std::pair{Json(-1), "invalid value: integer `-1`, expected u32"}}) {
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "x"}, {"eventId", id}}).error,
              std::string("invalid args `eventId` for command `unlisten`: ") + reason);
  }
  for (const Json& target : {Json(7), Json(true), Json::array({"main"})}) {
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", target}, {"event", "refused"}}).error,
              "invalid args `target` for command `emit_to`: invalid type: " + common::describe_found(target) +
                  ", expected a window label or a target {kind, label}")
        << target.dump();
  }
  call("plugin:event|emit", {{"event", "no-payload"}});
  testing::run_main_loop_for(std::chrono::milliseconds(50));  // deliver what is queued
  using Event = std::pair<std::string, Json>;
  // Six events: one sync-done, four to-main for the four accepted targets and one no-payload,
  // whose missing payload arrives as null. Comparing the whole list also catches a wrong order,
  // duplicates and anything sent by the refused calls.
  EXPECT_EQ(events_, (std::vector<Event>{{"sync-done", {{"ok", true}}},
                                         {"to-main", 1},
                                         {"to-main", 1},
                                         {"to-main", 1},
                                         {"to-main", 1},
                                         {"no-payload", nullptr}}));

  const testing::Answer first = call("plugin:event|listen", {{"event", "terminal-output"}, {"handler", 7}});
  const testing::Answer second = call("plugin:event|listen", {{"event", "terminal-exit"}, {"handler", 8}});
  ASSERT_TRUE(first.value && second.value);
  EXPECT_NE(*first.value, *second.value);
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "terminal-output"}, {"eventId", *first.value}}).value,
            Json(nullptr));

  // An empty name and a number get the same message as a forbidden character.
  for (const Json& name : {Json(""), Json("has space"), Json("a.b"), Json(3)}) {
    for (const char* command : {"plugin:event|emit", "plugin:event|listen"}) {
      EXPECT_EQ(call(command, {{"event", name}}).error,
                "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")
          << command << " " << name.dump();
    }
  }
}

TEST_F(CoreBridges, AppAndOsInformation) {
  EXPECT_EQ(call("plugin:app|version").value, Json("5.30.1"));
  EXPECT_EQ(call("plugin:app|webhost_version").value, Json("1.0.0"));
  EXPECT_EQ(call("plugin:app|bundle_type").value, Json(nullptr));
  EXPECT_EQ(call("plugin:app|supports_multiple_windows").value, Json(false));

  // arch and version depend on the machine, so they are compared with current_os_info(). The check
  // that version is not empty keeps two empty texts from passing as equal.
  const OsInfo info = current_os_info();
  EXPECT_EQ(call("plugin:os|platform").value, Json("linux"));
  EXPECT_EQ(call("plugin:os|family").value, Json("unix"));
  EXPECT_EQ(call("plugin:os|os_type").value, Json("linux"));
  EXPECT_EQ(call("plugin:os|exe_extension").value, Json(""));
  EXPECT_EQ(call("plugin:os|arch").value, Json(info.arch));
  EXPECT_EQ(call("plugin:os|version").value, Json(info.version));
  EXPECT_FALSE(info.version.empty());
  EXPECT_EQ(call("plugin:os|hostname").error, "Command plugin:os|hostname not allowed by ACL");
}

// The encoding after the dot and the modifier after @ are cut, and the underscore becomes a
// hyphen: sr_RS.UTF-8@latin gives sr-RS. C.UTF-8 gives no tag, just like C, so an encoding does
// not hide the C locale. The last row is refused whole instead of being cut down to en-US.
TEST(OsInformation, PosixLocalesBecomeLanguageTags) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"en_US.UTF-8", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"sr_RS.UTF-8@latin", "sr-RS"},
      {"fr", "fr"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"en_US;rm -rf", std::nullopt},
  };
  for (const auto& [posix, tag] : cases) EXPECT_EQ(bcp47_locale(posix), tag) << posix;
}

TEST(OsInformation, ThePageScriptHoldsTheValuesAsData) {
  OsInfo info = current_os_info();
  // The quote in this version would end a JavaScript string early if it were pasted in as is. The
  // expected text below is a raw literal, so its backslashes must really be in the script, one
  // before each inner quote.
  info.version = "12\"); alert(1); (\"";
  info.locale = std::nullopt;
  const std::string script = os_page_script(info);
  EXPECT_NE(script.find(R"("version":"12\"); alert(1); (\"")"), std::string::npos) << script;
  EXPECT_NE(script.find(R"("locale":null)"), std::string::npos);
  EXPECT_NE(script.find("Object.defineProperty(window, \"__TAVELORN_OS__\""), std::string::npos);
}

// Argument checks come before the window check, which is why bad dialog arguments can be tested
// without a window: well-formed calls fail for the missing window, malformed ones for the
// argument.
TEST_F(CoreBridges, WithoutAWindowTheWindowAndDialogCommandsSaySo) {
  for (const char* name : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                           "plugin:window|start_dragging", "plugin:window|is_maximized"}) {
    EXPECT_EQ(call(name).error, "the window \"main\" is not open") << name;
  }
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Saved."}}).error,
            "there is no window to show the dialog on");
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}).error,
            "there is no window to show the dialog on");
  // Bad arguments are refused before anything is shown.
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "x"}, {"buttons", "Maybe"}}).error,
            "invalid args `buttons` for command `message`: expected \"Ok\", \"OkCancel\" or \"YesNo\"");
  EXPECT_EQ(call("plugin:dialog|message").error,
            "invalid args `message` for command `message`: command message missing required key message");
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", "yes"}}}}).error,
            "invalid args `directory` for command `open`: expected a boolean");
  // With several bad arguments, the first one read is the one reported.
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "x"}, {"okLabel", 1}, {"title", false}}).error,
            "invalid args `title` for command `message`: expected a string");
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "x"}, {"kind", "loud"}, {"buttons", 2}}).error,
            "invalid args `kind` for command `message`: expected \"info\", \"warning\" or \"error\"");
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"title", 1}, {"multiple", "yes"}}}}).error,
            "invalid args `multiple` for command `open`: expected a boolean");
}

// Two refusals are kept apart: a command that is granted but has no use here answers that it is
// not supported, while one that is not granted is stopped by the ACL.
TEST_F(CoreBridges, GrantedCommandsWithoutMeaningHereAnswerNotSupported) {
  for (const char* name : {"plugin:path|join", "plugin:tray|new", "plugin:menu|new", "plugin:window|center",
                           "plugin:webview|webview_size", "plugin:app|register_listener", "plugin:image|new",
                           "plugin:resources|close"}) {
    EXPECT_EQ(call(name).error, "not supported on this platform") << name;
  }
  // What the window is not granted stays refused.
  for (const char* name : {"plugin:window|maximize", "plugin:process|exit", "plugin:dialog|save"}) {
    EXPECT_EQ(call(name).error, "Command " + std::string(name) + " not allowed by ACL");
  }
  EXPECT_EQ(testing::call(app_, "plugin:app|version", Json::object(), std::chrono::seconds(1)).value,
            Json("5.30.1"));
  // From another window label, nothing is granted.
  EXPECT_EQ(testing::start_call(app_, "plugin:process|restart", Json::object(), "mainx").wait().error,
            "Command plugin:process|restart not allowed by ACL");
}

}  // namespace
}  // namespace tavelorn::host
