// The window controls, the drag region, the dialogs and the restart on a real display (Xvfb with
// openbox): the fixture page installs the drag-region listener as the interface does, and the test
// presses the real pointer with xdotool.

// GoogleTest before the X11 headers, whose macros (None, Bool, …) it would trip over.
#include <gtest/gtest.h>

// The result type before them too: Xlib defines Status as a macro.
#include "common/result.hpp"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "bridge_calls.hpp"
#include "config/application_context.hpp"
#include "host/application.hpp"
#include "host/bridges/core.hpp"
#include "host/bridges/dialog.hpp"
#include "host/bridges/os.hpp"
#include "support/main_loop.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tavelorn::config {
const EmbeddedAssetTables& bridges_fixture_tables();
}

namespace tavelorn::host {
namespace {

using namespace std::chrono_literals;
using testing::Answer;

using testing::settle;
using testing::wait_until;
using testing::xdotool;

// The window's top-left corner on the screen.
std::pair<int, int> screen_position(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), 0, 0, &x, &y,
                        &child);
  return {x, y};
}

bool is_minimized(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

// Waits until the window manager has handled every request this process sent it so far: it
// minimises the window and shows it again, which the manager does only after what was asked before.
// Whatever an earlier request would have done to the window has been done once this returns true.
bool window_manager_caught_up(GtkWindow* window) {
  gtk_window_minimize(window);
  if (!wait_until([&] { return is_minimized(window); })) return false;
  gtk_window_present(window);
  return wait_until([&] { return !is_minimized(window); });
}

// The first shown top-level window of a type, other than the main window.
template <typename Predicate>
GtkWindow* find_toplevel(Predicate matches) {
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkWindow* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && matches(window)) found = window;
    g_object_unref(window);
  }
  return found;
}

class DesktopBridges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char data_home[] = "/tmp/tavelorn-bridges-test-XXXXXX";
    ASSERT_NE(mkdtemp(data_home), nullptr);
    g_setenv("XDG_DATA_HOME", data_home, TRUE);
    g_setenv("XDG_CACHE_HOME", data_home, TRUE);
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    home_ = data_home;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(home_); }

  // Runs the fixture page in the window; `scenario` runs once the page is ready and the window is
  // shown, then the window is closed through the bridge. Returns run()'s status.
  int run_page(const std::function<void(Application&, GtkWindow*)>& scenario) {
    Application app(config::build_application_context(config::bridges_fixture_tables()));
    add_os_bridge(app);
    add_dialog_bridge(app);
    app.router().add_command("test_report", [this](Invocation call) {
      reports_.push_back(std::get<Json>(call.args));
      call.reply.resolve(nullptr);
    });
    app.router().add_command("test_ready", [&](Invocation call) {
      ready_ = std::get<Json>(call.args);
      call.reply.resolve(nullptr);
      on_main_loop([&] {
        GtkWindow* window = app.main_window();
        gtk_window_set_resizable(window, TRUE);
        gtk_window_set_default_size(window, 640, 420);
        gtk_window_present(window);
        if (wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); })) {
          settle(300ms);  // the window manager places it
          scenario(app, window);
        } else {
          ADD_FAILURE() << "the window was not shown";
        }
        EXPECT_EQ(testing::call(app, "plugin:window|close").value, Json(nullptr));
      });
    });
    app.on_close_requested([this](const std::string& label, GtkWindow*) { closed_.push_back(label); });
    const guint watchdog = g_timeout_add_seconds(
        90,
        +[](gpointer data) -> gboolean {
          ADD_FAILURE() << "the scenario did not finish in time";
          static_cast<Application*>(data)->quit();
          return G_SOURCE_REMOVE;
        },
        &app);
    const int status = app.run();
    g_source_remove(watchdog);
    return status;
  }

  // The reports of the page's presses so far.
  std::vector<Json> presses() {
    std::vector<Json> found;
    for (const Json& report : reports_)
      if (report.contains("press")) found.push_back(report);
    return found;
  }

  static inline std::string home_;
  Json ready_;
  std::vector<Json> reports_;
  std::vector<std::string> closed_;
};

TEST_F(DesktopBridges, WindowControlsMinimiseMaximiseAndClose) {
  const int status = run_page([&](Application& app, GtkWindow* window) {
    const auto call = [&](const std::string& name, Json args = Json::object()) {
      const Answer answer = testing::call(app, name, std::move(args));
      EXPECT_EQ(answer.answers, 1) << name;
      return answer;
    };
    EXPECT_EQ(call("plugin:window|is_maximized").value, Json(false));
    EXPECT_EQ(call("plugin:window|minimize").value, Json(nullptr));
    EXPECT_TRUE(wait_until([&] { return is_minimized(window); })) << "minimised";
    EXPECT_EQ(call("plugin:window|is_minimized").value, Json(true));
    gtk_window_present(window);
    EXPECT_TRUE(wait_until([&] { return !is_minimized(window); })) << "restored";

    EXPECT_EQ(call("plugin:window|toggle_maximize", {{"label", "main"}}).value, Json(nullptr));
    EXPECT_TRUE(wait_until([&] { return gtk_window_is_maximized(window); })) << "maximised";
    EXPECT_EQ(call("plugin:window|is_maximized").value, Json(true));
    call("plugin:window|toggle_maximize");
    EXPECT_TRUE(wait_until([&] { return !gtk_window_is_maximized(window); })) << "unmaximised";

    // The drag region's toggle leaves a window alone that the user may not resize.
    EXPECT_EQ(call("plugin:window|set_resizable", {{"value", false}}).value, Json(nullptr));
    call("plugin:window|internal_toggle_maximize");
    ASSERT_TRUE(window_manager_caught_up(window));
    EXPECT_FALSE(gtk_window_is_maximized(window));
    call("plugin:window|set_resizable", {{"value", true}});

    EXPECT_EQ(call("plugin:window|title").value, Json("Tavelorn"));
    EXPECT_EQ(call("plugin:window|get_all_windows").value, Json::array({"main"}));
    EXPECT_EQ(call("plugin:window|minimize", {{"label", "other"}}).error, "window not found: other");
    EXPECT_EQ(call("plugin:window|center").error, "not supported on this platform");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(closed_, std::vector<std::string>{"main"}) << "closing runs the close hooks once";
  // The OS values were in the page before its own scripts ran.
  EXPECT_EQ(ready_["os"]["platform"], "linux");
  EXPECT_EQ(ready_["os"]["exeExtension"], "");
  EXPECT_EQ(ready_["os"]["arch"], current_os_info().arch);
}

TEST_F(DesktopBridges, TheDragRegionMovesTheWindowAndADoublePressMaximises) {
  const int status = run_page([&](Application& app, GtkWindow* window) {
    // Without a held press there is nothing to move.
    const auto before = screen_position(window);
    EXPECT_EQ(testing::call(app, "plugin:window|start_dragging").value, Json(nullptr));
    ASSERT_TRUE(window_manager_caught_up(window));
    EXPECT_EQ(screen_position(window), before);

    // A primary press on the marked element, held while the pointer moves, moves the window.
    const int x = before.first + 100, y = before.second + 100;
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"}));
    ASSERT_TRUE(wait_until([&] { return !presses().empty(); })) << "the page saw the press";
    EXPECT_EQ(presses().back()["press"], "plugin:window|start_dragging");
    EXPECT_EQ(presses().back()["ok"], true) << presses().back().dump();
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "30", "20", "sleep", "0.1", "mousemove_relative", "--",
                         "30", "20", "sleep", "0.1", "mouseup", "1"}));
    EXPECT_TRUE(wait_until([&] { return screen_position(window) != before; }, 5s)) << "the window moved";
    const auto moved = screen_position(window);

    // A press on an element inside the marked one is no drag.
    const int button_x = moved.first + gtk_widget_get_width(GTK_WIDGET(window)) - 20;
    const int button_y = moved.second + gtk_widget_get_height(GTK_WIDGET(window)) - 20;
    reports_.clear();
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(button_x), std::to_string(button_y), "click", "1"}));
    ASSERT_TRUE(wait_until([&] { return !presses().empty(); }));
    EXPECT_EQ(presses().back()["press"], "inside");
    // Still a fixed pause: minimising and showing the window again here (as elsewhere) makes the
    // double press below miss being one under load.
    settle(300ms);
    EXPECT_EQ(screen_position(window), moved);

    // A double press toggles maximise, once.
    reports_.clear();
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(moved.first + 100), std::to_string(moved.second + 100),
                         "click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(wait_until([&] { return presses().size() >= 2; })) << Json(reports_).dump();
    EXPECT_EQ(presses()[1]["press"], "plugin:window|internal_toggle_maximize");
    EXPECT_TRUE(wait_until([&] { return gtk_window_is_maximized(window); }))
        << "maximised by the double press";
    ASSERT_TRUE(window_manager_caught_up(window));
    EXPECT_TRUE(gtk_window_is_maximized(window)) << "and not toggled back";
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DesktopBridges, DialogsAnswerOnceWithTheUsersChoice) {
  const auto is_message = [](GtkWindow* window) { return GTK_IS_MESSAGE_DIALOG(window); };
  const int status = run_page([&](Application& app, GtkWindow*) {
    struct Case {
      const char* what;
      Json args;
      std::function<void(GtkWindow*)> act;
      Json expected;
    };
    const auto respond = [](int response) {
      return [response](GtkWindow* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), response); };
    };
    const auto dismiss = [](GtkWindow* dialog) { gtk_window_close(dialog); };
    const Case cases[] = {
        {"notice confirmed", {{"message", "Saved."}}, respond(GTK_RESPONSE_OK), true},
        {"notice dismissed", {{"message", "Saved."}, {"kind", "warning"}}, dismiss, true},
        {"question: OK", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, respond(GTK_RESPONSE_OK), true},
        {"question: Cancel",
         {{"message", "Delete?"}, {"buttons", "OkCancel"}},
         respond(GTK_RESPONSE_CANCEL),
         false},
        {"question dismissed", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, dismiss, false},
        {"question: Yes",
         {{"message", "Sign out?"}, {"title", "Unsent work"}, {"buttons", "YesNo"}},
         respond(GTK_RESPONSE_YES),
         true},
        {"question: No", {{"message", "Sign out?"}, {"buttons", "YesNo"}}, respond(GTK_RESPONSE_NO), false},
    };
    for (const Case& test : cases) {
      SCOPED_TRACE(test.what);
      const testing::PendingCall call = testing::start_call(app, "plugin:dialog|message", test.args);
      GtkWindow* dialog = nullptr;
      ASSERT_TRUE(wait_until([&] { return (dialog = find_toplevel(is_message)) != nullptr; })) << "shown";
      EXPECT_FALSE(call.answered()) << "the answer waits for the user";
      EXPECT_TRUE(gtk_window_get_modal(dialog));
      test.act(dialog);
      const Answer answer = call.wait(5s);
      EXPECT_EQ(answer.value, test.expected);
      EXPECT_EQ(answer.answers, 1);
      EXPECT_TRUE(wait_until([&] { return find_toplevel(is_message) == nullptr; })) << "gone";
    }
    EXPECT_EQ(testing::call(app, "plugin:dialog|message", {{"message", 3}}).error,
              "invalid args `message` for command `message`: expected a string");

    // The folder picker: the chosen folder, or null when the user cancels.
    const auto is_chooser = [](GtkWindow* window) { return GTK_IS_FILE_CHOOSER(window); };
    const Json folder_args = {
        {"options", {{"directory", true}, {"multiple", false}, {"title", "Open local folder"}}}};
    testing::PendingCall cancelled = testing::start_call(app, "plugin:dialog|open", folder_args);
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(wait_until([&] { return (chooser = find_toplevel(is_chooser)) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(chooser), "Open local folder");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(cancelled.wait(5s).value, Json(nullptr));

    const std::string folder = home_ + "/chosen";
    std::filesystem::create_directories(folder);
    testing::PendingCall chosen = testing::start_call(app, "plugin:dialog|open", folder_args);
    ASSERT_TRUE(wait_until([&] { return (chooser = find_toplevel(is_chooser)) != nullptr; }));
    // A folder picker with nothing selected answers the folder it shows.
    GFile* file = g_file_new_for_path(folder.c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), file, nullptr);
    g_object_unref(file);
    ASSERT_TRUE(wait_until([&] {
      GFile* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      char* path = shown ? g_file_get_path(shown) : nullptr;
      const bool there = path && folder == path;
      g_free(path);
      if (shown) g_object_unref(shown);
      return there;
    }));
    // The chooser reads the folder it shows in the background; a moment lets that finish, as a
    // user's click would come after it.
    settle(100ms);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    const Answer answer = chosen.wait(5s);
    EXPECT_EQ(answer.value, Json(folder));
    EXPECT_EQ(answer.answers, 1);
  });
  EXPECT_EQ(status, 0);
}

TEST(DesktopRestart, RestartStartsANewProcessAfterTheCloseHooks) {
  // Become the subreaper, so that the restarted instance, whose parent ends, comes to this process
  // and can be waited for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  char folder[] = "/tmp/tavelorn-restart-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/log";
  g_setenv("XDG_DATA_HOME", folder, TRUE);
  g_setenv("XDG_CACHE_HOME", folder, TRUE);

  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    execl(TAVELORN_RESTART_PROBE, TAVELORN_RESTART_PROBE, log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The new instance: started after the first one's close hook and end, ending on its own.
  const auto read_log = [&] {
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  // The adopted instance announces itself in the log; wait for it by its id.
  pid_t second = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (second == 0) {
    std::istringstream lines(read_log());
    std::string word;
    pid_t pid = 0;
    while (lines >> word >> pid) {
      if (word == "start" && pid != first) second = pid;
      if (word == "exit") lines >> word;  // its status
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << read_log();
    if (second == 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(second, first);
  const std::string a = std::to_string(first), b = std::to_string(second);
  EXPECT_EQ(read_log(), "start " + a + "\nclose " + a + "\nexit " + a + " 0\nstart " + b + "\nclose " + b +
                            "\nexit " + b + " 0\n");
  // Whatever else the first instance left behind came to this process as well.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavelorn::host

G_GNUC_END_IGNORE_DEPRECATIONS
