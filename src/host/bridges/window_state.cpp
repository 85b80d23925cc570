/*
 * Keeps the geometry and state of windows between runs, one record per window label in a JSON
 * file. load fills the records from the file, track and restore apply them to GTK windows, update
 * reads a window's present state back into its record, and save writes them all out. The set of
 * flags given at construction limits which parts are applied and recorded. The records are shared
 * under one mutex, and entries that cannot be read as a window state are carried along unchanged.
 * Positions are read and set only on X11.
 */
#include "host/bridges/window_state.hpp"

#include <fcntl.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/app_dirs.hpp"

namespace tavelorn::host {
namespace {

using Json = nlohmann::ordered_json;

// Gives a value only for a whole number that fits Int. Fractions, strings and numbers out of range
// count as missing instead of being cut to size.
template <typename Int>
std::optional<Int> integer_field(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // The JSON library stores non-negative numbers it parses as unsigned. They are compared as
  // unsigned 64-bit values, so a huge one cannot turn negative on the way: 4294967296 for a 32-bit
  // field gives nothing.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(value);
  }
  const auto value = found->get<std::int64_t>();
  // Parsed negative numbers arrive here. For an unsigned Int the minimum is 0, so a width of -1 is
  // refused.
  if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return std::nullopt;
  }
  return static_cast<Int>(value);
}

// Only true and false are accepted; 0 and 1 are not.
std::optional<bool> bool_field(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// The window's position on the screen, where the display lets an application know it (X11).
std::optional<std::pair<int, int>> window_position(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  // A window has no surface before it is realized, and on Wayland the surface is not an X11 one.
  // Both give no position.
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  const Window xid = gdk_x11_surface_get_xid(surface);
  int x = 0, y = 0;
  Window child = 0;
  // Translates the window's own corner (0, 0) into coordinates of the root window, which gives its
  // place on the whole screen even when a window manager has put it inside a frame.
  if (!XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child))
    return std::nullopt;
  return std::pair{x, y};
}

// Does nothing without an X11 surface, just as window_position gives nothing there.
void move_window(GtkWindow* window, int x, int y) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
  XMoveWindow(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
              gdk_x11_surface_get_xid(surface), x, y);
}

// The position a window gets when it first appears. restore allocates it for the signal handler,
// and it is freed together with that handler's closure.
struct PendingMove {
  int x, y;
  bool done = false;
};

void move_when_mapped(GtkWidget* widget, gpointer data) {
  auto* move = static_cast<PendingMove*>(data);
  // "map" is emitted again each time a hidden window is shown. Without this check the window would
  // jump back to the saved place and lose where the user had moved it.
  if (move->done) return;
  move->done = true;
  move_window(GTK_WINDOW(widget), move->x, move->y);
}

}  // namespace

// The keys must stay the same as those window_state_from_json reads. That function requires every
// one of them, so a key changed only here would make saved records unreadable.
Json to_json(const WindowState& s) {
  return Json{{"width", s.width},
              {"height", s.height},
              {"x", s.x},
              {"y", s.y},
              {"prev_x", s.prev_x},
              {"prev_y", s.prev_y},
              {"maximized", s.maximized},
              {"visible", s.visible},
              {"decorated", s.decorated},
              {"fullscreen", s.fullscreen}};
}

// All or nothing: one missing or ill-typed field refuses the whole record. load then keeps the
// entry as raw JSON.
std::optional<WindowState> window_state_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto width = integer_field<std::uint32_t>(value, "width");
  const auto height = integer_field<std::uint32_t>(value, "height");
  const auto x = integer_field<std::int32_t>(value, "x");
  const auto y = integer_field<std::int32_t>(value, "y");
  const auto prev_x = integer_field<std::int32_t>(value, "prev_x");
  const auto prev_y = integer_field<std::int32_t>(value, "prev_y");
  const auto maximized = bool_field(value, "maximized");
  const auto visible = bool_field(value, "visible");
  const auto decorated = bool_field(value, "decorated");
  const auto fullscreen = bool_field(value, "fullscreen");
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated ||
      !fullscreen) {
    return std::nullopt;
  }
  // The values are matched by position, so their order must follow the order of the members in
  // WindowState.
  return WindowState{*width,  *height,    *x,       *y,         *prev_x,
                     *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

WindowStateBridge::WindowStateBridge(std::string config_dir, std::uint32_t flags,
                                     std::set<std::string> skip_initial_restore)
    : config_dir_(std::move(config_dir)),
      flags_(flags),
      skip_initial_restore_(std::move(skip_initial_restore)) {}

std::string WindowStateBridge::file_path() const {
  return config_dir_ + "/" + std::string(kFileName);
}

// A file that is missing or not a JSON object leaves the records as they are and is not reported
// as an error.
void WindowStateBridge::load() {
  std::ifstream in(file_path(), std::ios::binary);
  if (!in) return;
  // Exceptions are turned off: malformed text gives a discarded value, which is not an object and
  // ends the load below.
  const Json file = Json::parse(in, nullptr, false);
  if (!file.is_object()) return;
  std::lock_guard lock(mutex_);
  for (const auto& [label, value] : file.items()) {
    if (auto state = window_state_from_json(value)) {
      records_[label] = *state;
    } else {
      // Kept as it was found, so that save writes it back instead of dropping it.
      others_[label] = value;
    }
  }
}

void WindowStateBridge::track(const std::string& label, GtkWindow* window) {
  // Skipping applies only to this first restore; a direct call to restore still works for such a
  // label.
  if (!skip_initial_restore_.contains(label)) (void)restore(label, window, flags_);
}

common::Result<void> WindowStateBridge::restore(const std::string& label, GtkWindow* window,
                                                std::uint32_t flags) {
  // A copy taken under the lock, so the mutex is not held during the GTK calls below.
  const std::optional<WindowState> saved = record(label);
  if (!saved) return {};  // nothing saved: the window keeps its configured geometry
  // The caller can narrow the configured parts but not widen them.
  flags &= flags_;
  if ((flags & kStateSize) && saved->width > 0 && saved->height > 0) {
    gtk_window_set_default_size(window, static_cast<int>(saved->width), static_cast<int>(saved->height));
  }
  if (flags & kStatePosition) {
    // For a maximized window x and y may describe the maximized place, so the previous position is
    // used: with x 0 and prev_x 120, the window goes to 120.
    const int x = saved->maximized ? saved->prev_x : saved->x;
    const int y = saved->maximized ? saved->prev_y : saved->y;
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
      move_window(window, x, y);
    } else {
      // The position can only be set once the window is on the screen.
      g_signal_connect_data(
          window, "map", G_CALLBACK(move_when_mapped), new PendingMove{x, y},
          [](gpointer data, GClosure*) { delete static_cast<PendingMove*>(data); }, GConnectFlags(0));
    }
  }
  if (flags & kStateMaximized) {
    // The state is set both ways, so a window that is maximized now is returned to normal when the
    // record says so. The same holds for fullscreen below.
    saved->maximized ? gtk_window_maximize(window) : gtk_window_unmaximize(window);
  }
  if (flags & kStateFullscreen) {
    saved->fullscreen ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
  }
  return {};
}

// Changes the record in memory only; save puts it on disk. Parts whose flag is not configured keep
// the value they had.
void WindowStateBridge::update(const std::string& label, GtkWindow* window) {
  std::lock_guard lock(mutex_);
  // Creates the record if the label has none yet.
  WindowState& state = records_[label];
  // The label now has a proper record, so an unreadable entry loaded under the same name is given
  // up.
  others_.erase(label);
  const bool maximized = gtk_window_is_maximized(window);
  const bool fullscreen = gtk_window_is_fullscreen(window);
  // Size and position are taken only from a normal window. One of 1280x720 that is then maximized
  // to 1920x1080 keeps 1280x720 in its record, the size to return to later.
  const bool normal = !maximized && !fullscreen;
  // A window that was built but never shown has no size of the user's to keep.
  if ((flags_ & kStateSize) && normal && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    state.width = static_cast<std::uint32_t>(std::max(0, gtk_widget_get_width(GTK_WIDGET(window))));
    state.height = static_cast<std::uint32_t>(std::max(0, gtk_widget_get_height(GTK_WIDGET(window))));
  }
  if ((flags_ & kStatePosition) && normal) {
    // Where the display does not tell the position, the earlier one stays in the record.
    if (const auto position = window_position(window)) {
      state.x = state.prev_x = position->first;
      state.y = state.prev_y = position->second;
    }
  }
  if (flags_ & kStateMaximized) state.maximized = maximized;
  if (flags_ & kStateFullscreen) state.fullscreen = fullscreen;
  if (flags_ & kStateVisible) state.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  if (flags_ & kStateDecorations) state.decorated = gtk_window_get_decorated(window);
}

common::Result<void> WindowStateBridge::save() {
  Json file = Json::object();
  {
    // Held only while the JSON is put together, so slow disk work does not block the other
    // methods.
    std::lock_guard lock(mutex_);
    // The unread entries go in first, so a proper record with the same label would win.
    for (const auto& [label, value] : others_.items()) file[label] = value;
    for (const auto& [label, state] : records_) file[label] = to_json(state);
  }
  const std::string text = file.dump();
  if (auto made = ensure_private_dir(config_dir_); !made) return made.failure();
  // Write beside the file and rename over it: a crash leaves the old file or the new one, never half.
  const std::string temp = file_path() + ".tmp-" + std::to_string(getpid());
  // A leftover file of the same name is emptied and reused, but a symbolic link there makes the
  // open fail. Mode 0600 keeps a new file private to the user.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return common::fail(std::string("cannot save window state: ") + std::strerror(errno));
  // A write that takes only part of the text counts as a failure. The flush comes before the
  // rename, so that the new name does not point to contents not yet on disk.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Kept now, because close may change errno.
  const int error = errno;
  // close stands first so that it runs even when the write has failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file_path().c_str()) != 0) {
    // If ok still holds, it was the rename that failed and errno is its own; otherwise the error
    // kept above is reported.
    const int failure = ok ? errno : error;
    ::unlink(temp.c_str());
    return common::fail(std::string("cannot save window state: ") + std::strerror(failure));
  }
  return {};
}

// Returns a copy, so the caller can use it after the lock is released while update changes the
// original.
std::optional<WindowState> WindowStateBridge::record(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto found = records_.find(label);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tavelorn::host
