// The real window on a display: the page loads from the asset scheme, calls commands and gets every
// kind of answer, receives an event, and the process ends with status 0 once the window closes.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/backlog.hpp"
#include "config/application_context.hpp"
#include "host/application.hpp"
#include "host/heap_release.hpp"

namespace tavelorn::config {
const EmbeddedAssetTables& fixture_smoke_tables();
}

namespace tavelorn::host {
namespace {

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
    for (const auto until = Clock::now() + span; Clock::now() < until && !done();) {
      if (paint > 0ms && Clock::now() - painted >= paint) {
        gtk_widget_queue_draw(area);
        painted = Clock::now();
      }
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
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

}  // namespace
}  // namespace tavelorn::host
