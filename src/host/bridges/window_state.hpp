#pragma once

// The window-state bridge: remembers the geometry of windows in ".window-state.json" in the
// application's configuration folder and puts it back when asked.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "common/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tavelorn::host {

enum StateFlags : std::uint32_t {
  kStateSize = 0x01,
  kStatePosition = 0x02,
  kStateMaximized = 0x04,
  kStateVisible = 0x08,
  kStateDecorations = 0x10,
  kStateFullscreen = 0x20,
};

// One window's record, with the fields in the order the file keeps them.
struct WindowState {
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0, prev_x = 0, prev_y = 0;
  bool maximized = false, visible = false, decorated = false, fullscreen = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

nlohmann::ordered_json to_json(const WindowState& state);
// A record the bridge cannot use (wrong types, values out of range) is nothing.
std::optional<WindowState> window_state_from_json(const nlohmann::ordered_json& value);

class WindowStateBridge {
 public:
  static constexpr std::string_view kFileName = ".window-state.json";

  // Tracks the given flags of every window except the excluded labels; windows whose labels are in
  // `skip_initial_restore` are not restored when they are created.
  WindowStateBridge(std::string config_dir, std::uint32_t flags, std::set<std::string> skip_initial_restore);

  std::string file_path() const;
  // Loads the file's records (a missing or unreadable file holds none).
  void load();
  // Starts following a window; restores it now unless its label is in the skip list.
  void track(const std::string& label, GtkWindow* window);
  // Puts back the saved parts of the window's record that `flags` selects.
  common::Result<void> restore(const std::string& label, GtkWindow* window, std::uint32_t flags);
  // Takes the window's current state into its record (while the window still exists).
  void update(const std::string& label, GtkWindow* window);
  // Writes all records to the file, atomically.
  common::Result<void> save();

  std::optional<WindowState> record(const std::string& label) const;

 private:
  std::string config_dir_;
  std::uint32_t flags_;
  std::set<std::string> skip_initial_restore_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowState> records_;
  nlohmann::ordered_json others_ =
      nlohmann::ordered_json::object();  // entries we cannot read, kept as they were
};

}  // namespace tavelorn::host
