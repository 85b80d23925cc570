#pragma once

// Handing things over to the desktop: showing an entry in the file manager, opening a file with
// its default program, opening one of the product's own web addresses in the default browser.
//
// Each command starts at most one program (the desktop's opener, `xdg-open`, else `gio open`) and
// answers as soon as it has started; what the program then shows is never observed. The path or
// address is always one argument of its own, never text for a shell. A started opener is waited
// for by a thread of its own, so it is reaped when it ends without holding up the command thread;
// it runs in a session of its own and is never killed by us.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "process/process.hpp"
#include "workspace/records.hpp"

namespace tavelorn::workspace {

inline constexpr std::string_view kWorkspaceFolderNotFound = "workspace folder not found: ";
inline constexpr std::string_view kPathIsNotAFile = "path is not a file";
inline constexpr std::string_view kCannotOpenFileExplorer = "cannot open File Explorer: ";
inline constexpr std::string_view kCannotOpenThisFile = "cannot ask Windows to open this file: ";
inline constexpr std::string_view kAddressNotAllowed = "that address is not part of Tavelorn";
inline constexpr std::string_view kCannotOpenBrowser = "cannot open your browser: ";

// The loopback origins of the development service, allowed beside the service origin.
inline constexpr std::string_view kLoopbackOrigins[] = {"http://localhost:3000", "http://127.0.0.1:3000"};

// What the hand-offs need from their surroundings; tests point PATH at fake openers and the
// session bus somewhere else.
struct HandOffSettings {
  // The teaching service's origin (scheme, host and port, no path); empty: none.
  std::string service_origin;
  // The environment the opener is started with; its PATH finds the opener and its
  // DBUS_SESSION_BUS_ADDRESS / XDG_RUNTIME_DIR find the session bus.
  process::Environment environment = process::Environment::current();
  // How long a reveal waits for the session bus and the file manager's answer. The call has been
  // delivered by then, so a file manager that is slow to start still shows the entry.
  std::chrono::milliseconds file_manager_wait{2000};
};

// True when `url` begins with one of the allowed origins followed by "/", or is one of them
// exactly. Byte for byte: nothing is decoded, normalised or trimmed, and letter case counts.
bool is_allowed_web_address(std::string_view url, std::string_view service_origin);

// Shows the entry (or, without `relative`, the assigned folder itself) selected in its folder:
// through the file manager's D-Bus interface (org.freedesktop.FileManager1.ShowItems), else by
// opening the folder that holds it. The entry need not exist, only its folder.
common::Status reveal_local_entry(const RevealLocalEntryRequest& request,
                                  const HandOffSettings& settings = {});

// Opens a regular file of the assigned folder with the desktop's default program for its type.
common::Status open_local_file_external(std::string_view root, std::string_view relative,
                                        const HandOffSettings& settings = {});

// Opens an allowed address in the default browser.
common::Status open_web_url(std::string_view url, const HandOffSettings& settings = {});

// Starts the desktop's opener on `target` (one argument) and leaves it running, to be reaped when
// it ends. Returns 0, or the errno of the failure to start it.
int start_opener(const std::string& target, const process::Environment& environment);

// Asks the file manager on the session bus to show these entries selected. True when it took the
// call (or had not answered within `wait`); false when there is no session bus or no file manager
// on it, so that the caller can fall back.
bool show_items_on_session_bus(const std::vector<std::string>& paths, const process::Environment& environment,
                               std::chrono::milliseconds wait);

}  // namespace tavelorn::workspace
