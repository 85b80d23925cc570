// The real window on a display: the page loads from the asset scheme, calls commands and gets every
// kind of answer, receives an event, and the process ends with status 0 once the window closes.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/backlog.hpp"
#include "config/application_context.hpp"
#include "host/application.hpp"
#include "host/cursor_blink.hpp"
#include "host/heap_release.hpp"
#include "host/web_view_tuning.hpp"

namespace tavelorn::config {
const EmbeddedAssetTables& fixture_smoke_tables();
}

namespace tavelorn::host {
namespace {

// Runs the main loop for `span` or until `done()` (asked at every turn) is true.
template <typename Done>
void run_main_loop(std::chrono::milliseconds span, Done done) {
  using Clock = std::chrono::steady_clock;
  for (const auto until = Clock::now() + span; Clock::now() < until && !done();) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void save_snapshot_and_close(Application& app) {
  WebKitWebView* view = app.main_web_view();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* app = static_cast<Application*>(data);
        GError* error = nullptr;
        GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (texture) {
          gdk_texture_save_to_png(texture, TAVELORN_SNAPSHOT_PATH);
          g_object_unref(texture);
        } else {
          ADD_FAILURE() << "no snapshot: " << error->message;
          g_error_free(error);
        }
        gtk_window_close(app->main_window());
      },
      &app);
}

struct SmokeRun {
  int status = -1;
  Json report;
  bool window_was_hidden = false;
  std::size_t waiting_after_report = 1;  // output bytes the page had not taken when the window closed
};

SmokeRun run_smoke_page() {
  SmokeRun run;
  Application app(config::build_application_context(config::fixture_smoke_tables()));
  Json& report = run.report;
  bool& window_was_hidden = run.window_was_hidden;

  app.router().add_command("smoke_echo",
                           [](Invocation call) { call.reply.resolve(std::get<Json>(call.args)); });
  app.router().add_command("smoke_bytes", [](Invocation call) {
    if (!std::holds_alternative<Bytes>(call.args)) {
      return call.reply.reject("expected bytes, got " + std::get<Json>(call.args).dump());
    }
    Bytes bytes = std::get<Bytes>(call.args);
    bytes.push_back(static_cast<std::uint8_t>(bytes.size()));
    call.reply.resolve_bytes(std::move(bytes));
  });
  app.router().add_command("smoke_drop", [](Invocation) {});
  // Counts the bytes of the binary event below until the page has taken it.
  const auto backlog = common::Backlog::create(0, nullptr);
  app.router().add_command("smoke_ready", [&](Invocation call) {
    window_was_hidden = !gtk_widget_get_visible(GTK_WIDGET(app.main_window()));
    call.reply.resolve(nullptr);
    // From another thread, as terminal output and run events are sent.
    std::thread([&app] { app.events().emit("smoke-ping", Json{{"from", "a worker thread"}}); }).join();
    std::thread([&app, &backlog] {
      app.events().emit("smoke-bytes", Json{{"sessionId", "s"}, {"data", Json::binary({0, 255, 7, 10})}},
                        backlog->hold(4));
    }).join();
  });
  // The close waits 300 ms for the window to paint, and (looking every 20 ms, for at most 10 s)
  // until the page has taken the binary event, which lets go of its hold.
  struct Closing {
    Application* app;
    common::Backlog* backlog;
    std::size_t* waiting;
    int looks = 0;
  } closing{&app, backlog.get(), &run.waiting_after_report};
  app.router().add_command("smoke_report", [&](Invocation call) {
    report = std::get<Json>(call.args);
    call.reply.resolve(nullptr);
    gtk_window_present(app.main_window());
    g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* closing = static_cast<Closing*>(data);
          *closing->waiting = closing->backlog->waiting();
          // The window first gets 300 ms to paint for the snapshot.
          ++closing->looks;
          if (closing->looks < 15 || (*closing->waiting > 0 && closing->looks < 500))
            return G_SOURCE_CONTINUE;
          save_snapshot_and_close(*closing->app);
          return G_SOURCE_REMOVE;
        },
        &closing);
  });
  const guint watchdog = g_timeout_add_seconds(
      60,
      +[](gpointer data) -> gboolean {
        ADD_FAILURE() << "the page did not finish in time";
        static_cast<Application*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      &app);

  run.status = app.run();
  g_source_remove(watchdog);
  return run;
}

TEST(DesktopWindow, PageTalksToTheHostAndTheWindowClosesCleanly) {
  // A data folder of its own, so that the web view's storage starts empty.
  char data_home[] = "/tmp/tavelorn-window-test-XXXXXX";
  ASSERT_NE(mkdtemp(data_home), nullptr);
  g_setenv("XDG_DATA_HOME", data_home, TRUE);
  g_setenv("XDG_CACHE_HOME", data_home, TRUE);

  const SmokeRun first = run_smoke_page();
  EXPECT_EQ(first.status, 0);
  const Json& report = first.report;
  const bool window_was_hidden = first.window_was_hidden;

  ASSERT_FALSE(report.contains("failed")) << report.dump();
  EXPECT_EQ(report["transport"], "webkit");
  EXPECT_EQ(report["version"], Json({{"ok", true}, {"value", "5.30.1"}}));
  // Key order survives both ways.
  EXPECT_EQ(report["echo"].dump(), R"({"ok":true,"value":{"text":"héllo","list":[1,2],"a":null}})");
  EXPECT_EQ(report["bytes"], Json({{"ok", true}, {"value", {1, 2, 250, 3}}}));
  EXPECT_EQ(report["missing"], Json({{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(report["unanswered"], Json({{"ok", false}, {"error", "the command ended without an answer"}}));
  EXPECT_EQ(report["inlineScriptRan"], false);
  // Until the interface shows the window, its page is hidden (and gets no animation frames).
  EXPECT_EQ(report["visibility"], "hidden");
  EXPECT_EQ(report["openedWindow"], false);
  EXPECT_EQ(report["stayedHome"], true);
  EXPECT_EQ(report["event"], Json({{"from", "a worker thread"}}));
  // Bytes travel compactly and reach listeners as byte numbers; once the page has run the event,
  // its bytes no longer count as waiting.
  EXPECT_EQ(report["bytesEvent"].dump(), R"({"sessionId":"s","data":[0,255,7,10]})");
  EXPECT_EQ(first.waiting_after_report, 0u);
  EXPECT_TRUE(window_was_hidden) << "the window stays hidden until it is shown";
  EXPECT_TRUE(std::filesystem::exists(TAVELORN_SNAPSHOT_PATH));
  EXPECT_EQ(report["stored"], nullptr);
  // The interface's installed families are the page's own web fonts: their regular and bold upright
  // faces loaded as it starts, a slanted face (where the computer has one: DejaVu's is in its "extra"
  // package) when italic text is first laid out, the others never asked for.
  std::vector<std::string> loaded;
  std::vector<std::string> expected = {"DejaVu Sans 400 normal 100%", "DejaVu Sans 700 normal 100%",
                                       "DejaVu Sans Mono 400 normal 100%",
                                       "DejaVu Sans Mono 700 normal 100%"};
  for (const Json& face : report["fonts"]) {
    const std::string described = face[0].get<std::string>() + " " + face[1].get<std::string>() + " " +
                                  face[2].get<std::string>() + " " + face[3].get<std::string>();
    if (face[4] == "loaded") loaded.push_back(described);
    if (face[0] == "DejaVu Sans" && face[1] == "400" && face[2] != "normal" && face[3] == "100%")
      expected.push_back(described);
  }
  std::sort(loaded.begin(), loaded.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(loaded, expected) << report["fonts"].dump();

  const SmokeRun second = run_smoke_page();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.report["stored"], "kept") << "local storage lasts from one run to the next";
  EXPECT_EQ(std::filesystem::status(std::string(data_home) + "/io.tavelorn.desktop/webview").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::remove_all(data_home);
}

// Memory goes back once the window has held still, not while it paints: once per still spell.
TEST(DesktopWindow, MemoryIsReleasedOnceTheWindowHasHeldStill) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  gtk_init();
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  GtkWidget* area = gtk_drawing_area_new();
  gtk_window_set_child(window, area);
  gtk_window_set_default_size(window, 200, 100);
  int released = 0;
  release_memory_when_still(window, 500ms, [&] { ++released; });
  gtk_window_present(window);
  // Runs the main loop for `span` or until `done`, painting the window anew every `paint` (0: never).
  const auto run = [&](std::chrono::milliseconds span, std::chrono::milliseconds paint, auto done) {
    auto painted = Clock::now() - paint;
    run_main_loop(span, [&] {
      if (paint > 0ms && Clock::now() - painted >= paint) {
        gtk_widget_queue_draw(area);
        painted = Clock::now();
      }
      return done();
    });
  };
  const auto never = [] { return false; };

  run(1500ms, 20ms, never);
  EXPECT_EQ(released, 0) << "released while the window painted";
  run(5s, 0ms, [&] { return released > 0; });
  EXPECT_EQ(released, 1) << "not released once the window held still";
  run(1500ms, 0ms, never);
  EXPECT_EQ(released, 1) << "released again with nothing painted since";
  gtk_widget_queue_draw(area);
  run(5s, 0ms, [&] { return released > 1; });
  EXPECT_EQ(released, 2) << "not released after a frame painted anew";

  gtk_window_destroy(window);
  run(700ms, 0ms, never);
  EXPECT_EQ(released, 2);
}

// The page finds the desktop's cursor blink on its root before its own scripts run, sees it change there
// when the desktop's settings change, and a page loaded afterwards starts with the new one.
TEST(DesktopWindow, PageFollowsTheDesktopsCursorBlink) {
  using namespace std::chrono_literals;
  gtk_init();
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GtkSettings* settings = gtk_settings_get_for_display(display);
  g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-timeout", 7, nullptr);
  follow_cursor_blink(view, display);
  gtk_window_set_child(window, GTK_WIDGET(view));
  gtk_window_present(window);
  const auto never = [] { return false; };

  // What the page's own first script saw, and what its root says now.
  const char* page =
      "<script>const root = document.documentElement;"
      "window.first = root.dataset.cursorBlink + ' ' + root.dataset.cursorBlinkTimeout;</script>";
  const auto load = [&] {
    bool loaded = false;
    const gulong watching = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
        }),
        &loaded);
    webkit_web_view_load_html(view, page, "http://localhost/");
    run_main_loop(20s, [&] { return loaded; });
    g_signal_handler_disconnect(view, watching);
    ASSERT_TRUE(loaded) << "the page did not load";
  };
  const auto read = [&](const char* script) {
    struct Reading {
      std::string value;
      bool read = false;
    } reading;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* reading = static_cast<Reading*>(data);
          if (JSCValue* got =
                  webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
            char* text = jsc_value_to_string(got);
            reading->value = text;
            g_free(text);
            g_object_unref(got);
          }
          reading->read = true;
        },
        &reading);
    run_main_loop(10s, [&] { return reading.read; });
    return reading.value;
  };
  const char* now =
      "document.documentElement.dataset.cursorBlink + ' ' + "
      "document.documentElement.dataset.cursorBlinkTimeout";

  load();
  EXPECT_EQ(read("window.first"), "on 7");
  g_object_set(settings, "gtk-cursor-blink", FALSE, nullptr);
  std::string seen;
  run_main_loop(10s, [&] { return (seen = read(now)) == "off 7"; });
  EXPECT_EQ(seen, "off 7");
  g_object_set(settings, "gtk-cursor-blink-timeout", 3, nullptr);
  run_main_loop(10s, [&] { return (seen = read(now)) == "off 3"; });
  EXPECT_EQ(seen, "off 3");
  load();
  EXPECT_EQ(read("window.first"), "off 3");

  gtk_window_destroy(window);
  run_main_loop(300ms, never);
  // The settings outlive the view: a change now reaches nothing, and harms nothing.
  g_object_set(settings, "gtk-cursor-blink", TRUE, nullptr);
  run_main_loop(300ms, never);
}

// Keys typed into a page leave the window still once they are drawn, and still find their editing
// commands (a word left, a word deleted): the web view's hidden key handling keeps no cursor blinking.
TEST(DesktopWindow, KeysLeaveTheWindowStillAndKeepTheirEditingCommands) {
  using namespace std::chrono_literals;
  gtk_init();
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, "tavelorn keys test");
  gtk_window_set_default_size(window, 400, 160);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  tune_web_view(view, gtk_widget_get_display(GTK_WIDGET(window)), installed_fonts(), PageFonts());
  gtk_window_set_child(window, GTK_WIDGET(view));
  bool loaded = false;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<input autofocus>", nullptr);
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  const auto run = [](std::chrono::milliseconds span, auto done) { run_main_loop(span, done); };
  const auto never = [] { return false; };
  run(20s, [&] { return loaded && gtk_widget_get_mapped(GTK_WIDGET(window)); });
  ASSERT_TRUE(loaded) << "the page did not load";
  run(500ms, never);

  // Runs xdotool with `args` to its end, the window's main loop going meanwhile.
  const auto xdotool = [&](std::vector<const gchar*> args) {
    args.insert(args.begin(), "xdotool");
    args.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(args.data()), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    bool ended = false;
    g_child_watch_add(
        pid,
        +[](GPid pid, gint, gpointer data) {
          g_spawn_close_pid(pid);
          *static_cast<bool*>(data) = true;
        },
        &ended);
    run(30s, [&] { return ended; });
    EXPECT_TRUE(ended) << "xdotool did not end";
  };
  xdotool(
      {"search", "--sync", "--onlyvisible", "--name", "^tavelorn keys test$", "windowactivate", "--sync"});
  xdotool({"type", "--delay", "60", "one two"});
  xdotool({"key", "--delay", "60", "Left", "Left", "X", "ctrl+Left", "Y", "End", "ctrl+BackSpace", "W"});
  run(1s, never);

  // Frames of the window in the next 1.5 s: the page's own caret blinks a few times; a cursor drawn at
  // every frame would make them some ninety.
  int frames = 0;
  const gulong counting = g_signal_connect(
      gtk_widget_get_frame_clock(GTK_WIDGET(window)), "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++*static_cast<int*>(data); }), &frames);
  run(1500ms, never);
  g_signal_handler_disconnect(gtk_widget_get_frame_clock(GTK_WIDGET(window)), counting);
  EXPECT_LT(frames, 20);

  std::string value;
  bool read = false;
  struct Reading {
    std::string* value;
    bool* read;
  } reading{&value, &read};
  webkit_web_view_evaluate_javascript(
      view, "document.querySelector('input').value", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reading = static_cast<Reading*>(data);
        if (JSCValue* got =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          char* text = jsc_value_to_string(got);
          *reading->value = text;
          g_free(text);
          g_object_unref(got);
        }
        *reading->read = true;
      },
      &reading);
  run(10s, [&] { return read; });
  EXPECT_EQ(value, "one W");
  gtk_window_destroy(window);
  run(300ms, never);
}

}  // namespace
}  // namespace tavelorn::host
