// The main window while it is hidden, on a display: its page is laid out at the size the window then
// shows at, so that nothing is left to lay out once it shows but painting.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "host/bridges/window_state.hpp"
#include "shell/main_window.hpp"
#include "support/processes.hpp"

namespace tavelorn::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void turn_main_loop(std::chrono::milliseconds span) {
  for (const auto until = Clock::now() + span; Clock::now() < until;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

// The page's viewport as "WIDTHxHEIGHT", asked of the page itself.
std::string page_size(WebKitWebView* view) {
  std::optional<std::string> answer;
  webkit_web_view_evaluate_javascript(
      view, "innerWidth + 'x' + innerHeight", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<std::optional<std::string>*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!value) {
          *answer = "(no answer)";
          return;
        }
        char* text = jsc_value_to_string(value);
        *answer = text;
        g_free(text);
        g_object_unref(value);
      },
      &answer);
  for (const auto until = Clock::now() + 10s; !answer && Clock::now() < until;) turn_main_loop(10ms);
  return answer.value_or("(no answer)");
}

TEST(HiddenMainWindow, ItsPageIsLaidOutAtTheSizeTheWindowShowsAt) {
  gtk_init();
  const struct {
    const char* what;
    const char* state_file;  // the window-state file's text, or none
    const char* shown = nullptr;  // the page's size once shown, where the window manager does not decide it
  } cases[] = {
      {"first start: shown maximised", nullptr},
      {"a saved size", R"({"main":{"width":900,"height":640,"x":40,"y":30,"prev_x":40,"prev_y":30,)"
                       R"("maximized":false,"visible":true,"decorated":false,"fullscreen":false}})",
       "900x640"},
      {"saved maximised", R"({"main":{"width":0,"height":0,"x":0,"y":0,"prev_x":0,"prev_y":0,)"
                          R"("maximized":true,"visible":true,"decorated":false,"fullscreen":false}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::ScratchFolder folder;
    if (c.state_file) std::ofstream(folder.file(".window-state.json")) << c.state_file;
    host::WindowStateBridge window_state(
        folder.str(), host::kStateSize | host::kStatePosition | host::kStateMaximized, {"main"});
    window_state.load();

    // As the program builds its window: undecorated, at the configuration's size, hidden.
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, 1024, 683);
    gtk_widget_set_size_request(GTK_WIDGET(window), 640, 480);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_window_set_child(window, GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!doctype html><body>hidden</body>", "about:blank");
    (void)window_state.restore("main", window, host::kStateSize);
    gtk_widget_realize(GTK_WIDGET(window));
    lay_out_at_shown_size(window, window_state.record("main"));

    std::string hidden = "0x0";
    for (const auto until = Clock::now() + 10s; hidden == "0x0" && Clock::now() < until;) {
      turn_main_loop(50ms);
      hidden = page_size(view);
    }
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(window)));
    EXPECT_NE(hidden, "0x0") << "the hidden page has no size";

    ASSERT_TRUE(show_main_window(window, view, std::nullopt, window_state, "main"));
    // The size it settles on once shown (the window manager maximises it, or not).
    std::string shown = page_size(view);
    auto changed = Clock::now();
    for (const auto until = Clock::now() + 10s; Clock::now() < until && Clock::now() - changed < 1500ms;) {
      turn_main_loop(100ms);
      const std::string now = page_size(view);
      if (now != shown || !gtk_widget_get_mapped(GTK_WIDGET(window))) changed = Clock::now();
      shown = now;
    }
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window)));
    EXPECT_EQ(hidden, shown);
    if (c.shown) {
      EXPECT_EQ(shown, c.shown);
    }

    gtk_window_destroy(window);
    turn_main_loop(100ms);
  }
}

}  // namespace
}  // namespace tavelorn::shell
