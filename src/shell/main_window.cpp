/*
 * Prepares the main window while it is hidden, then shows it for the first time. The two preparing
 * functions work on a realized window: one allocates it the size it is expected to get, the other
 * renders a throwaway picture with its renderer. show_main_window then sets the background, reads
 * the window-state file and lets window_state_has_entry choose between restoring the saved
 * geometry and maximising.
 */
#include "shell/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#undef Status  // Xlib's, which would stand for this program's own
#endif

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/application.hpp"
#include "host/bridges/window_state.hpp"

namespace tavelorn::shell {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<config::Rgba> parse_background(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    // For "#336699" the first pass reads positions 1 and 2, both 3, which gives 3 * 16 + 3 = 51.
    const int high = hex_digit(text[1 + 2 * i]);
    const int low = hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return config::Rgba{channels[0], channels[1], channels[2], 255};
}

bool window_state_has_entry(std::string_view file_text, std::string_view label) {
  // The parser stops after one value; anything but blank characters after it makes the file unusable.
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(file_text, nullptr, false);
  // The parse was told not to throw, so a malformed text comes back as a discarded value and
  // counts as having no record.
  if (value.is_discarded() || !value.is_object()) return false;
  const auto entry = value.find(std::string(label));
  return entry != value.end() && host::window_state_from_json(*entry).has_value();
}

void lay_out_at_shown_size(GtkWindow* window, const std::optional<host::WindowState>& saved) {
  GtkWidget* widget = GTK_WIDGET(window);
  int width = 0;
  int height = 0;
  if (saved && !saved->maximized && !saved->fullscreen) {
    // The size comes from the window's default size, not from the record, so the saved size must
    // have been set on the window before this call.
    gtk_window_get_default_size(window, &width, &height);
  } else {
    GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(widget));
    if (g_list_model_get_n_items(monitors) == 0) return;
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
#ifdef GDK_WINDOWING_X11
    // The work area leaves out the panels. A window saved as full screen covers them, so it keeps
    // the monitor's whole geometry, as do displays other than X11.
    if (!(saved && saved->fullscreen) && GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &area);
#endif
    g_object_unref(monitor);
    width = area.width;
    height = area.height;
  }
  // An unset default size or an empty monitor area gives nothing to lay out.
  if (width <= 0 || height <= 0) return;
  // Never below what the window asks for at least.
  int minimum_width = 0;
  int minimum_height = 0;
  // Width is measured first and height then for that width, since content that wraps can need more
  // height when it is narrow.
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum_width, nullptr, nullptr, nullptr);
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, &minimum_height, nullptr, nullptr, nullptr);
  const GtkAllocation allocation{0, 0, std::max(width, minimum_width), std::max(height, minimum_height)};
  gtk_widget_size_allocate(widget, &allocation, -1);
}

void prepare_window_renderer(GtkWindow* window) {
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  if (!renderer) return;
  constexpr int kSide = 16;
  // The same opaque colour as the colour node below: 0x33 is 51, and 51 / 255 = 0.2. The 256
  // pixels take 1024 bytes, 64 to a row.
  const std::vector<guint32> pixels(kSide * kSide, 0xff336699u);
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size() * sizeof(guint32));
  GdkTexture* image =
      gdk_memory_texture_new(kSide, kSide, GDK_MEMORY_DEFAULT, bytes, kSide * sizeof(guint32));
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, kSide, kSide);
  const GdkRGBA colour{0.2f, 0.4f, 0.6f, 1.0f};
  GskRenderNode* parts[] = {gsk_color_node_new(&colour, &bounds), gsk_texture_node_new(image, &bounds)};
  GskRenderNode* picture = gsk_container_node_new(parts, 2);
  // The drawing itself is what counts, so its result is released at once.
  if (GdkTexture* drawn = gsk_renderer_render_texture(renderer, picture, &bounds)) g_object_unref(drawn);
  gsk_render_node_unref(picture);
  // The container holds its own references to the parts, so the ones made here are released
  // separately.
  for (GskRenderNode* part : parts) gsk_render_node_unref(part);
  g_object_unref(image);
  g_bytes_unref(bytes);
}

common::Status show_main_window(GtkWindow* window, WebKitWebView* web_view,
                                std::optional<std::string_view> background,
                                host::WindowStateBridge& window_state, std::string_view label) {
  if (background) {
    if (const auto color = parse_background(*background)) host::set_background(window, web_view, *color);
  }
  gtk_window_set_resizable(window, TRUE);

  std::string text;
  // A file that cannot be opened is no failure: the text then holds no record and the window is
  // maximised.
  if (std::ifstream in(window_state.file_path(), std::ios::binary); in) {
    std::ostringstream content;
    content << in.rdbuf();
    text = std::move(content).str();
  }
  common::Status failure;
  if (window_state_has_entry(text, label)) {
    failure = window_state.restore(
        std::string(label), window,
        host::kStateSize | host::kStatePosition | host::kStateMaximized | host::kStateFullscreen);
  } else {
    gtk_window_maximize(window);
  }
  gtk_window_present(window);
  return failure;
}

}  // namespace tavelorn::shell
