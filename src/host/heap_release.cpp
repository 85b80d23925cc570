/*
 * Runs a callback once a window has stopped painting for a set time. One GLib source per call sits
 * on the default main context with no ready time; each after-paint signal of the frame clock moves
 * that time ahead, and dispatch_release clears it and calls the callback. The window finds its
 * source through object data, which also destroys the source when the window goes.
 */
#include "host/heap_release.hpp"

#include <malloc.h>

#include <utility>

namespace tavelorn::host {
namespace {

constexpr const char* kKey = "tavelorn-heap-release";

// A source with no condition but its ready time: set after each frame, cleared once it has run.
struct StillSource {
  GSource base;
  gint64 quiet_us;
  // A raw pointer because g_source_new only hands out zeroed memory and runs no constructors;
  // finalize_release deletes it.
  std::function<void()>* release;
};

gboolean dispatch_release(GSource* source, GSourceFunc, gpointer) {
  auto* still = reinterpret_cast<StillSource*>(source);
  // A ready time left in the past would dispatch again on every loop turn. It is cleared before
  // the call, so a time set during the release stands.
  g_source_set_ready_time(source, -1);
  (*still->release)();
  return G_SOURCE_CONTINUE;
}

void finalize_release(GSource* source) {
  delete reinterpret_cast<StillSource*>(source)->release;
}

GSourceFuncs kStillFuncs = {nullptr, nullptr, dispatch_release, finalize_release, nullptr, nullptr};

void on_after_paint(GdkFrameClock*, gpointer window) {
  auto* source = static_cast<GSource*>(g_object_get_data(G_OBJECT(window), kKey));
  if (!source) return;
  // Each frame replaces the deadline: with a quiet of 1 s, frames at 0 s and 0.4 s give one
  // release at 1.4 s.
  g_source_set_ready_time(source, g_get_monotonic_time() + reinterpret_cast<StillSource*>(source)->quiet_us);
}

void follow_frames(GtkWidget* window, gpointer) {
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window)) {
    g_signal_connect_object(clock, "after-paint", G_CALLBACK(on_after_paint), window, G_CONNECT_DEFAULT);
  }
}

}  // namespace

void release_memory_when_still(GtkWindow* window, std::chrono::milliseconds quiet,
                               std::function<void()> release) {
  if (!release) release = [] { malloc_trim(0); };
  GSource* source = g_source_new(&kStillFuncs, sizeof(StillSource));
  auto* still = reinterpret_cast<StillSource*>(source);
  still->quiet_us = std::chrono::duration_cast<std::chrono::microseconds>(quiet).count();
  still->release = new std::function<void()>(std::move(release));
  g_source_set_ready_time(source, -1);
  g_source_attach(source, nullptr);
  // The context took its own reference on attach; the one from g_source_new now belongs to the
  // window's data, hence both a destroy and an unref.
  g_object_set_data_full(
      G_OBJECT(window), kKey, source, +[](gpointer data) {
        auto* source = static_cast<GSource*>(data);
        g_source_destroy(source);
        g_source_unref(source);
      });
  // A surface's frame clock comes with the window's realization.
  if (gtk_widget_get_realized(GTK_WIDGET(window))) follow_frames(GTK_WIDGET(window), nullptr);
  g_signal_connect(window, "realize", G_CALLBACK(follow_frames), nullptr);
}

}  // namespace tavelorn::host
