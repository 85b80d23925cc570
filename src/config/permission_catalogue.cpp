// The permission catalogue: every bridge's commands, the permissions the family rule makes of
// them, and each bridge's default set.

#include <algorithm>
#include <span>
#include <stdexcept>
#include <utility>

#include "config/permissions.hpp"

namespace tavelorn::config {
namespace {

// The catalogue's data.
//
// Every bridge follows the family rule: each command c has the permission "allow-" + c (allowing
// c) and "deny-" + c (denying c), with every "_" of c turned into "-". A default set lists the
// allow-permissions of the commands below in the order given; the umbrella entry "core" instead
// lists the default sets of the core bridges. The dialog bridge has four permissions beyond the
// rule.

struct ExtraPermission {
  // Used verbatim as the map key, unlike a command name, which gets its prefix and hyphens in
  // build_manifest.
  std::string_view identifier;
  std::string_view allows;  // empty: none
  std::string_view denies;  // empty: none
};

// One row per bridge; the spans view the static arrays in this namespace, so a row copies no
// names. Entries of default_commands gain "allow-" and hyphens, while default_members go into the
// set unchanged, which is how one bridge can refer to another's set.
struct BridgeData {
  std::string_view key;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_commands;      // the default set: these allow-permissions
  std::span<const std::string_view> default_members = {};  // or these qualified members
  std::span<const ExtraPermission> extra_permissions = {};
};

// clang-format off
constexpr std::string_view kCoreDefault[] = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default"
};

// The order here has no effect on the permissions, because build_manifest sorts them by
// identifier. A new command gets its allow and deny permissions from this list alone, and stays
// out of the default set until it is also added to kAppDefault.
constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "supports_multiple_windows", kHostVersionCommand, "version"
};
// The order here does carry over into the default set. A name that is missing from kAppCommands
// makes build_manifest throw. Seven of the fifteen commands are left out, among them
// remove_data_store and set_app_theme.
constexpr std::string_view kAppDefault[] = {
    "version", "name", kHostVersionCommand, "identifier", "bundle_type", "register_listener",
    "remove_listener", "supports_multiple_windows"
};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text", "text"
};
// Holds all 22 menu commands in another order, so a command added above must be added here too if
// the default set is to keep covering the whole bridge.
constexpr std::string_view kMenuDefault[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
    "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
    "set_checked", "set_icon"
};

constexpr std::string_view kPathCommands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"
};
constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"
};

// kBridges passes this list as both the commands and the defaults, so a command added here enters
// the default set as well.
constexpr std::string_view kResourcesCommands[] = {"close"};

// The menu and window bridges have a set_icon command too. The names do not clash, because each
// bridge gets its own manifest and the duplicate check looks only inside one.
constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"
};
constexpr std::string_view kTrayDefault[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"
};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show", "webview_size"
};
// Three queries and the devtools toggle. Creating, closing, moving or resizing a webview has
// allow-permissions, but they are not part of the default set.
constexpr std::string_view kWebviewDefault[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"
};

constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize"
};
// Consists of queries apart from internal_toggle_maximize. Commands that change a window, such as
// close, set_size or start_dragging, have allow-permissions that the default set does not list.
constexpr std::string_view kWindowDefault[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"
};

// This bridge ends up with ten permissions: an allow and a deny for each of the three commands,
// plus the four in kDialogExtra.
constexpr std::string_view kDialogCommands[] = {"message", "open", "save"};
constexpr std::string_view kDialogDefault[] = {"message", "save", "open"};
// A notice and a confirmation question both reach the dialog bridge as its message command.
constexpr ExtraPermission kDialogExtra[] = {
    {"allow-ask", "message", ""},
    {"allow-confirm", "message", ""},
    {"deny-ask", "", "message"},
    {"deny-confirm", "", "message"},
};

constexpr std::string_view kDragCommands[] = {"start_drag"};

constexpr std::string_view kHttpCommands[] = {
    "fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"
};
constexpr std::string_view kHttpDefault[] = {
    "fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"
};

// hostname is the one command here that kOsDefault omits.
constexpr std::string_view kOsCommands[] = {
    "arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"
};
constexpr std::string_view kOsDefault[] = {
    "arch", "exe_extension", "family", "locale", "os_type", "platform", "version"
};

constexpr std::string_view kProcessCommands[] = {"exit", "restart"};

// execute and execute_batch are missing from kSqlDefault, so their allow-permissions exist but
// must be listed apart from the default set.
constexpr std::string_view kSqlCommands[] = {"close", "execute", "execute_batch", "load", "select"};
constexpr std::string_view kSqlDefault[] = {"close", "load", "select"};

constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kUpdaterDefault[] = {"check", "download", "install", "download_and_install"};

constexpr std::string_view kWindowStateCommands[] = {"filename", "restore_state", "save_window_state"};

// Each row becomes one catalogue entry under its key, and a repeated key makes
// build_permission_catalogue throw. The "core" row has no commands, so its manifest holds no
// permissions of its own, only a default set of nine references to other rows' sets. Adding a core
// bridge therefore takes a row here and, to be covered by "core", a line in kCoreDefault.
constexpr BridgeData kBridges[] = {
    {.key = "core", .commands = {}, .default_commands = {}, .default_members = kCoreDefault},
    {.key = "core:app", .commands = kAppCommands, .default_commands = kAppDefault},
    {.key = "core:event", .commands = kEventCommands, .default_commands = kEventDefault},
    {.key = "core:image", .commands = kImageCommands, .default_commands = kImageDefault},
    {.key = "core:menu", .commands = kMenuCommands, .default_commands = kMenuDefault},
    {.key = "core:path", .commands = kPathCommands, .default_commands = kPathDefault},
    {.key = "core:resources", .commands = kResourcesCommands, .default_commands = kResourcesCommands},
    {.key = "core:tray", .commands = kTrayCommands, .default_commands = kTrayDefault},
    {.key = "core:webview", .commands = kWebviewCommands, .default_commands = kWebviewDefault},
    {.key = "core:window", .commands = kWindowCommands, .default_commands = kWindowDefault},
    {.key = "dialog",
     .commands = kDialogCommands,
     .default_commands = kDialogDefault,
     .extra_permissions = kDialogExtra},
    {.key = "drag", .commands = kDragCommands, .default_commands = kDragCommands},
    {.key = "http", .commands = kHttpCommands, .default_commands = kHttpDefault},
    {.key = "os", .commands = kOsCommands, .default_commands = kOsDefault},
    {.key = "process", .commands = kProcessCommands, .default_commands = kProcessCommands},
    {.key = "sql", .commands = kSqlCommands, .default_commands = kSqlDefault},
    {.key = "updater", .commands = kUpdaterCommands, .default_commands = kUpdaterDefault},
    {.key = "window-state", .commands = kWindowStateCommands, .default_commands = kWindowStateCommands},
};
// clang-format on

std::string kebab_case(std::string_view command) {
  // "fetch_read_body" becomes "fetch-read-body". Two commands that differ only in "_" against "-"
  // would end up with the same text; build_manifest reports that as a duplicate.
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// An empty view leaves that side's list empty instead of adding an empty command name, so callers
// pass {} for the side they do not use.
Permission permission(std::string identifier, std::string_view allows, std::string_view denies) {
  Permission p;
  p.identifier = std::move(identifier);
  if (!allows.empty()) p.commands_allow.emplace_back(allows);
  if (!denies.empty()) p.commands_deny.emplace_back(denies);
  return p;
}

// Works in three passes: collect and sort the permissions, assemble the default set, then move the
// permissions into the map while checking both. Either check failing is a mistake in the tables
// above, hence logic_error rather than a result the caller has to handle.
PermissionManifest build_manifest(const BridgeData& bridge) {
  std::vector<Permission> permissions;
  for (const std::string_view command : bridge.commands) {
    // Only the identifier is hyphenated. For "emit_to" this gives "allow-emit-to", whose allowed
    // command is still "emit_to".
    permissions.push_back(permission("allow-" + kebab_case(command), command, {}));
    permissions.push_back(permission("deny-" + kebab_case(command), {}, command));
  }
  for (const ExtraPermission& extra : bridge.extra_permissions)
    permissions.push_back(permission(std::string(extra.identifier), extra.allows, extra.denies));
  // Merges the extras with the rule's permissions: for dialog the order starts allow-ask,
  // allow-confirm, allow-message, allow-open. The sort is not stable, which does not matter, since
  // equal identifiers are rejected below.
  std::sort(permissions.begin(), permissions.end(),
            [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });

  PermissionSet default_set{.identifier = "default", .description = "", .permissions = {}};
  // Table order is kept here, without sorting. In kBridges a row fills either the members or the
  // commands, so the two loops do not mix their entries.
  for (const std::string_view member : bridge.default_members) default_set.permissions.emplace_back(member);
  for (const std::string_view command : bridge.default_commands)
    default_set.permissions.push_back("allow-" + kebab_case(command));

  PermissionManifest manifest;
  for (Permission& p : permissions) {
    // The key is a separate copy because p is moved in the same emplace call; taking the key from
    // p.identifier there could read a string that has already been emptied.
    std::string identifier = p.identifier;
    if (manifest.permissions.contains(identifier))
      throw std::logic_error("permission " + std::string(bridge.key) + ":" + identifier +
                             " is defined twice");
    manifest.permissions.emplace(std::move(identifier), std::move(p));
  }
  // Has to follow the loop above, since it looks names up in the finished map. A member with a
  // colon, such as "core:path:default", belongs to another bridge's manifest and is skipped;
  // "allow-fetch-send" must be found here.
  for (const std::string& member : default_set.permissions) {
    if (member.find(':') == std::string::npos && !manifest.permissions.contains(member))
      throw std::logic_error("the default set of " + std::string(bridge.key) + " names no permission " +
                             member);
  }
  // Moved last because the check above still reads the set. It is assigned for each bridge, so
  // find_permission_set finds "default" in any manifest built here.
  manifest.default_set = std::move(default_set);
  return manifest;
}

}  // namespace

// Builds the whole catalogue anew on each call and returns it by value. An inconsistency in the
// tables surfaces as an exception from this call, so no partly filled catalogue reaches the
// caller.
PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const BridgeData& bridge : kBridges) {
    // The manifest is built before emplace can tell whether the key is taken, so an error inside a
    // duplicate row is thrown ahead of the duplicate error.
    if (!catalogue.emplace(std::string(bridge.key), build_manifest(bridge)).second)
      throw std::logic_error("permission manifest " + std::string(bridge.key) + " is defined twice");
  }
  return catalogue;
}

// "default" is answered from default_set first, so a set stored under that name in permission_sets
// is returned only when default_set is absent. Other names go straight to permission_sets, and an
// unknown one gives nullptr. The pointer refers into the manifest, so it must not outlive it.
const PermissionSet* find_permission_set(const PermissionManifest& manifest, std::string_view identifier) {
  if (identifier == "default" && manifest.default_set) return &*manifest.default_set;
  const auto set = manifest.permission_sets.find(identifier);
  return set == manifest.permission_sets.end() ? nullptr : &set->second;
}

}  // namespace tavelorn::config
