// Files dropped on the window and files dragged out of it, on a real display (Xvfb with openbox):
// a second window of the test plays the other program, and xdotool moves the real pointer between
// the two, so that the drags travel through the display server as they do between programs.

// GoogleTest before the X11 headers, whose macros (None, Bool, …) it would trip over.
#include <gtest/gtest.h>

// The result type before them too: Xlib defines Status as a macro.
#include "common/result.hpp"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "bridge_calls.hpp"
#include "config/application_context.hpp"
#include "host/application.hpp"
#include "host/bridges/drag.hpp"
#include "support/main_loop.hpp"

namespace tavelorn::config {
const EmbeddedAssetTables& drag_fixture_tables();
}

namespace tavelorn::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;

using testing::settle;
using testing::wait_until;
using testing::xdotool;

struct Point {
  int x = 0, y = 0;
};

::Window xid_of(GtkWindow* window) {
  return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
}

// The window's top-left corner on the screen.
Point screen_position(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  Point point;
  ::Window child = 0;
  XTranslateCoordinates(display, xid_of(window), DefaultRootWindow(display), 0, 0, &point.x, &point.y,
                        &child);
  return point;
}

Point center_of(GtkWindow* window) {
  const Point corner = screen_position(window);
  return {corner.x + gtk_widget_get_width(GTK_WIDGET(window)) / 2,
          corner.y + gtk_widget_get_height(GTK_WIDGET(window)) / 2};
}

// Puts a shown window at a place on the screen; says whether it got there.
bool place(GtkWindow* window, int x, int y) {
  if (!xdotool({"windowmove", std::to_string(xid_of(window)), std::to_string(x), std::to_string(y)}))
    return false;
  return wait_until([&] {
    const Point at = screen_position(window);
    return std::abs(at.x - x) < 40 && std::abs(at.y - y) < 40;  // the frame may take its share
  });
}

// Handles every event the X server has sent this process so far (a bounded number of loop turns).
void display_caught_up(GtkWindow* window) {
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window)));
  for (int turn = 0; turn < 1000 && g_main_context_pending(nullptr); ++turn)
    g_main_context_iteration(nullptr, FALSE);
}

// A window of the test standing in for another program.
GtkWindow* other_program(const char* title, GtkEventController* controller) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, title);
  gtk_window_set_default_size(window, 240, 200);
  GtkWidget* area = gtk_label_new(title);
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  gtk_widget_add_controller(area, controller);
  gtk_window_set_child(window, area);
  gtk_window_present(window);
  return window;
}

// "mousemove x y sleep 0.05" steps from one point to another.
std::vector<std::string> moves(Point from, Point to, int steps) {
  std::vector<std::string> commands;
  for (int i = 1; i <= steps; ++i) {
    commands.insert(commands.end(), {"mousemove", std::to_string(from.x + (to.x - from.x) * i / steps),
                                     std::to_string(from.y + (to.y - from.y) * i / steps), "sleep", "0.05"});
  }
  return commands;
}

std::string png_data_address() {
  const guint8 pixel[4] = {0x20, 0x60, 0xa0, 0x01};
  GBytes* pixels = g_bytes_new(pixel, sizeof pixel);
  GdkTexture* texture = gdk_memory_texture_new(1, 1, GDK_MEMORY_R8G8B8A8, pixels, 4);
  GBytes* png = gdk_texture_save_to_png_bytes(texture);
  gchar* base64 =
      g_base64_encode(static_cast<const guchar*>(g_bytes_get_data(png, nullptr)), g_bytes_get_size(png));
  std::string address = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  g_bytes_unref(png);
  g_object_unref(texture);
  g_bytes_unref(pixels);
  return address;
}

std::vector<std::string> paths_of(const GValue* value) {
  std::vector<std::string> paths;
  GSList* files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value)));
  for (GSList* item = files; item; item = item->next) {
    char* path = g_file_get_path(G_FILE(item->data));
    paths.emplace_back(path ? path : "");
    g_free(path);
  }
  g_slist_free(files);
  return paths;
}

class DesktopDrag : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char home[] = "/tmp/tavelorn-drag-test-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    g_setenv("XDG_DATA_HOME", home, TRUE);
    g_setenv("XDG_CACHE_HOME", home, TRUE);
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    home_ = home;
    fs::create_directories(home_ / "files" / "pkg");
    std::ofstream(home_ / "files" / "main.py") << "print('hi')\n";
    std::ofstream(home_ / "files" / "pkg" / "Main.java") << "class Main {}\n";
  }
  static void TearDownTestSuite() { fs::remove_all(home_); }

  // Runs the fixture page in the window "main", shown at the top left of the screen; `scenario`
  // runs once the page listens, then the window is closed. Returns run()'s status.
  int run_page(const std::function<void(Application&, GtkWindow*)>& scenario) {
    Application app(config::build_application_context(config::drag_fixture_tables()));
    add_drag_bridge(app);
    app.router().add_command("test_report", [this](Invocation call) {
      reports_.push_back(std::get<Json>(call.args));
      call.reply.resolve(nullptr);
    });
    app.router().add_command("test_mark", [this](Invocation call) {
      ++marks_;
      call.reply.resolve(nullptr);
    });
    app.router().add_command("test_ready", [&](Invocation call) {
      call.reply.resolve(nullptr);
      on_main_loop([&] {
        GtkWindow* window = app.main_window();
        gtk_window_set_resizable(window, TRUE);
        gtk_window_set_default_size(window, 640, 420);
        gtk_window_present(window);
        if (wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }) && place(window, 40, 60)) {
          settle(300ms);  // the window manager finishes placing it
          scenario(app, window);
        } else {
          ADD_FAILURE() << "the window was not shown";
        }
        gtk_window_close(window);
      });
    });
    const guint watchdog = g_timeout_add_seconds(
        120,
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

  // The events the page heard, by name without the prefix ("enter", "over", "drop", "leave").
  std::vector<std::string> heard() const {
    std::vector<std::string> names;
    for (const Json& report : reports_) {
      names.push_back(report["event"].get<std::string>().substr(std::string("tavelorn://drag-").size()));
    }
    return names;
  }

  // Waits until the page has reported every event sent to it so far: it sends a mark after them,
  // which the page reports in turn.
  bool page_caught_up(Application& app) {
    const int marks = marks_;
    app.events().emit("tavelorn://test-mark", Json::object());
    return wait_until([&] { return marks_ > marks; });
  }

  static inline fs::path home_;
  std::vector<Json> reports_;
  int marks_ = 0;
};

TEST_F(DesktopDrag, TwoFilesDroppedOnTheWindowReachThePageAsOneDrop) {
  const std::vector<std::string> files{(home_ / "files" / "main.py").string(),
                                       (home_ / "files" / "pkg").string()};
  const int status = run_page([&](Application& app, GtkWindow* window) {
    // The other program offers the two files as a file manager does.
    GtkDragSource* source = gtk_drag_source_new();
    int drags_ended = 0;
    g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gboolean, gpointer data) {
                       ++*static_cast<int*>(data);
                     }),
                     &drags_ended);
    gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
    GSList* list = nullptr;
    for (const std::string& file : files) list = g_slist_append(list, g_file_new_for_path(file.c_str()));
    GdkFileList* file_list = gdk_file_list_new_from_list(list);
    g_slist_free_full(list, g_object_unref);
    GdkContentProvider* content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, file_list);
    g_boxed_free(GDK_TYPE_FILE_LIST, file_list);
    gtk_drag_source_set_content(source, content);
    g_object_unref(content);
    GtkWindow* other = other_program("source", GTK_EVENT_CONTROLLER(source));
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(other)); }));
    ASSERT_TRUE(place(other, 900, 100));
    settle(300ms);  // the window manager finishes placing it

    const Point from = center_of(other), to = center_of(window);
    // Each part of a drag waits until the page has heard the part before it, so that on a busy machine
    // the button is never let go before the window has taken the drag in (or seen it leave).
    const auto heard_last = [&](const char* name) {
      return wait_until([&] { return !heard().empty() && heard().back() == name; });
    };
    const std::vector<std::string> press{
        "mousemove", std::to_string(from.x), std::to_string(from.y), "mousedown", "1", "sleep", "0.1"};
    // A drag that passes over the window and goes back is no drop.
    std::vector<std::string> there = press;
    for (auto step : moves(from, to, 12)) there.push_back(step);
    ASSERT_TRUE(xdotool(there));
    ASSERT_TRUE(heard_last("over")) << Json(reports_).dump();
    ASSERT_TRUE(xdotool(moves(to, from, 12)));
    ASSERT_TRUE(heard_last("leave")) << Json(reports_).dump();
    ASSERT_TRUE(xdotool({"sleep", "0.3", "mouseup", "1"}));
    const std::vector<std::string> passed = heard();
    EXPECT_EQ(passed.front(), "enter");
    EXPECT_EQ(std::count(passed.begin(), passed.end(), "drop"), 0);
    EXPECT_EQ(reports_.back()["payload"], Json::object());
    // Whatever the page hears of this drag has come once the drag has ended at the source, the
    // messages the source sent the window through the X server are in, and the page has reported
    // all it heard.
    ASSERT_TRUE(wait_until([&] { return drags_ended == 1; }));
    display_caught_up(window);
    ASSERT_TRUE(page_caught_up(app));
    reports_.clear();

    std::vector<std::string> onto = press;
    for (auto step : moves(from, to, 16)) onto.push_back(step);
    onto.insert(onto.end(), {"mousemove", std::to_string(to.x + 7), std::to_string(to.y + 5)});
    ASSERT_TRUE(xdotool(onto));
    ASSERT_TRUE(heard_last("over")) << Json(reports_).dump();
    ASSERT_TRUE(xdotool({"sleep", "0.3", "mouseup", "1"}));
    ASSERT_TRUE(heard_last("drop")) << Json(reports_).dump();
    // Nothing follows the drop: by the time the drag has ended at the source, the X server's
    // messages are in and the page has reported all it heard, anything that did would be there.
    ASSERT_TRUE(wait_until([&] { return drags_ended == 2; }));
    display_caught_up(window);
    ASSERT_TRUE(page_caught_up(app));

    const std::vector<std::string> names = heard();
    EXPECT_EQ(names.front(), "enter");
    EXPECT_EQ(std::count(names.begin(), names.end(), "drop"), 1);
    EXPECT_EQ(names.back(), "drop") << Json(reports_).dump();
    EXPECT_EQ(std::count(names.begin(), names.end(), "leave"), 0) << Json(names).dump();
    const Json& drop = reports_.back()["payload"];
    EXPECT_EQ(drop["paths"], Json(files));
    // Where the pointer let go, from the page's top-left corner, in physical pixels.
    const Point corner = screen_position(window);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    EXPECT_EQ(drop["position"],
              (Json{{"x", (to.x + 7 - corner.x) * scale}, {"y", (to.y + 5 - corner.y) * scale}}));
    EXPECT_EQ(reports_.front()["payload"].size(), 1u) << "enter carries the position only";
    gtk_window_destroy(other);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DesktopDrag, StartDragCarriesAFileOutToAnotherProgram) {
  const std::string file = (home_ / "files" / "main.py").string();
  const int status = run_page([&](Application& app, GtkWindow* window) {
    std::vector<Json> ends;
    app.events().subscribe([&](const std::string& name, const Json& payload) {
      if (name == "drag-out-1") ends.push_back(payload);
    });
    std::optional<std::vector<std::string>> received;
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    g_signal_connect(target, "drop",
                     G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double, double, gpointer data) {
                       *static_cast<std::optional<std::vector<std::string>>*>(data) = paths_of(value);
                       return TRUE;
                     }),
                     &received);
    GtkWindow* other = other_program("target", GTK_EVENT_CONTROLLER(target));
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(other)); }));
    ASSERT_TRUE(place(other, 900, 100));
    settle(300ms);  // the window manager finishes placing it

    const Json request{
        {"items", {file}}, {"image", png_data_address()}, {"mode", "copy"}, {"onEvent", "drag-out-1"}};
    // Without a held button there is nothing to drag with.
    EXPECT_EQ(testing::call(app, "plugin:drag|start_drag", request).error,
              "a drag can only start while the primary button is held on the window");

    const Point from = center_of(window), to = center_of(other);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y), "mousedown", "1",
                         "mousemove", std::to_string(from.x + 8), std::to_string(from.y + 2)}));
    settle(200ms);  // xdotool is done when the X server has the press; the window reads it after
    const Answer started = testing::call(app, "plugin:drag|start_drag", request);
    EXPECT_EQ(started.value, Json(nullptr)) << started.error.value_or("");
    EXPECT_EQ(started.answers, 1);
    std::vector<std::string> commands = moves({from.x + 8, from.y + 2}, to, 16);
    commands.insert(commands.end(), {"sleep", "0.3", "mouseup", "1"});
    ASSERT_TRUE(xdotool(commands));
    EXPECT_TRUE(wait_until([&] { return received.has_value() && !ends.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{file});
    EXPECT_EQ(Json(ends).dump(), R"([{"result":"Dropped"}])");

    // Let go where no program takes files: the drag is cancelled, and says so once.
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y), "mousedown", "1",
                         "mousemove", std::to_string(from.x + 8), std::to_string(from.y + 2)}));
    settle(200ms);  // xdotool is done when the X server has the press; the window reads it after
    EXPECT_EQ(testing::call(app, "plugin:drag|start_drag", request).value, Json(nullptr));
    commands = moves({from.x + 8, from.y + 2}, {1200, 760}, 12);
    commands.insert(commands.end(), {"sleep", "0.3", "mouseup", "1"});
    ASSERT_TRUE(xdotool(commands));
    EXPECT_TRUE(wait_until([&] { return ends.size() == 2; }));
    display_caught_up(window);
    EXPECT_EQ(Json(ends).dump(), R"([{"result":"Dropped"},{"result":"Cancelled"}])");
    gtk_window_destroy(other);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DesktopDrag, StartDragRefusesWhatItCannotDrag) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::string items_text =
      "invalid args `items` for command `start_drag`: expected a list of one or more absolute paths";
  const std::string file = (home_ / "files" / "main.py").string();
  const std::string missing = (home_ / "files" / "gone.py").string();
  const Case cases[] = {
      {Json::object(), items_text},
      {{{"items", Json::array()}}, items_text},
      {{{"items", {"relative/main.py"}}}, items_text},
      {{{"items", {file, 3}}}, items_text},
      {{{"items", {missing}}}, "cannot drag " + missing + ": No such file or directory (os error 2)"},
      {{{"items", {file}}, {"image", "data:image/png;base64,bm90IGEgcG5n"}},
       "invalid args `image` for command `start_drag`: expected a PNG image as a data address "
       "(data:image/png;base64,…)"},
      {{{"items", {file}}, {"image", "https://example.invalid/icon.png"}},
       "invalid args `image` for command `start_drag`: expected a PNG image as a data address "
       "(data:image/png;base64,…)"},
      {{{"items", {file}}, {"mode", "link"}},
       "invalid args `mode` for command `start_drag`: expected \"copy\" or \"move\""},
      {{{"items", {file}}, {"onEvent", "a b"}},
       "invalid args `onEvent` for command `start_drag`: expected an event name"},
  };
  Application app(config::build_application_context(config::drag_fixture_tables()));
  add_drag_bridge(app);
  for (const Case& test : cases) {
    const Answer answer = testing::call(app, "plugin:drag|start_drag", test.args);
    EXPECT_EQ(answer.error, test.error) << test.args.dump();
    EXPECT_EQ(answer.answers, 1);
  }
  // Well formed, but there is no window to drag from.
  EXPECT_EQ(testing::call(app, "plugin:drag|start_drag", {{"items", {file}}}).error,
            "the window \"main\" is not open");
}

}  // namespace
}  // namespace tavelorn::host
