#include "config/permissions.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <utility>
#include <variant>

namespace tavelorn::config {
namespace {

using Json = nlohmann::ordered_json;

// ---- The catalogue's data -------------------------------------------------------------------
//
// Every bridge follows the family rule: each command c has the permission "allow-" + c (allowing
// c) and "deny-" + c (denying c), with every "_" of c turned into "-". A default set lists the
// allow-permissions of the commands below in the order given; the umbrella entry "core" instead
// lists the default sets of the core bridges. The dialog bridge has four permissions beyond the
// rule.

struct ExtraPermission {
  std::string_view identifier;
  std::string_view allows;  // empty: none
  std::string_view denies;  // empty: none
};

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

constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "supports_multiple_windows", kHostVersionCommand, "version"
};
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

constexpr std::string_view kResourcesCommands[] = {"close"};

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
constexpr std::string_view kWindowDefault[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"
};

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

constexpr std::string_view kOsCommands[] = {
    "arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"
};
constexpr std::string_view kOsDefault[] = {
    "arch", "exe_extension", "family", "locale", "os_type", "platform", "version"
};

constexpr std::string_view kProcessCommands[] = {"exit", "restart"};

constexpr std::string_view kSqlCommands[] = {"close", "execute", "execute_batch", "load", "select"};
constexpr std::string_view kSqlDefault[] = {"close", "load", "select"};

constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kUpdaterDefault[] = {"check", "download", "install", "download_and_install"};

constexpr std::string_view kWindowStateCommands[] = {"filename", "restore_state", "save_window_state"};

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

// ---- The main window's grants ---------------------------------------------------------------

constexpr std::string_view kMainWindowLabel = "main";

struct GrantedPermission {
  std::string_view reference;  // bridge key + ":" + identifier of a permission or a set
  bool fetch_scope = false;    // carries the fetch address patterns as its scope
};

// Everything the core bridges grant by default, the window controls of the interface's own title
// bar (move, minimise, maximise, close) and its start-up sizing, and the registered bridges the
// interface uses. The window-state bridge is left out: only the main-window command reads that file.
constexpr GrantedPermission kMainWindowPermissions[] = {
    {"core:default"},
    {"core:window:allow-center"},
    {"core:window:allow-close"},
    {"core:window:allow-minimize"},
    {"core:window:allow-set-resizable"},
    {"core:window:allow-set-size"},
    {"core:window:allow-start-dragging"},
    {"core:window:allow-toggle-maximize"},
    {"drag:default"},
    {"http:default", true},
    {"os:default"},
    {"sql:default"},
    {"updater:default"},
    {"sql:allow-execute"},
    {"sql:allow-execute-batch"},
    {"process:allow-restart"},
    {"dialog:allow-open"},
    {"dialog:allow-message"},
};

// The loopback service a fetch may reach beside the teaching service, by name and by address.
constexpr std::string_view kLoopbackFetchPatterns[] = {"http://localhost:3000/*", "http://127.0.0.1:3000/*"};

constexpr std::string_view kBridgeCommandPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

std::string kebab_case(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

Permission permission(std::string identifier, std::string_view allows, std::string_view denies) {
  Permission p;
  p.identifier = std::move(identifier);
  if (!allows.empty()) p.commands_allow.emplace_back(allows);
  if (!denies.empty()) p.commands_deny.emplace_back(denies);
  return p;
}

PermissionManifest build_manifest(const BridgeData& bridge) {
  std::vector<Permission> permissions;
  for (const std::string_view command : bridge.commands) {
    permissions.push_back(permission("allow-" + kebab_case(command), command, {}));
    permissions.push_back(permission("deny-" + kebab_case(command), {}, command));
  }
  for (const ExtraPermission& extra : bridge.extra_permissions)
    permissions.push_back(permission(std::string(extra.identifier), extra.allows, extra.denies));
  std::sort(permissions.begin(), permissions.end(),
            [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });

  PermissionSet default_set{.identifier = "default", .description = "", .permissions = {}};
  for (const std::string_view member : bridge.default_members) default_set.permissions.emplace_back(member);
  for (const std::string_view command : bridge.default_commands)
    default_set.permissions.push_back("allow-" + kebab_case(command));

  PermissionManifest manifest;
  for (Permission& p : permissions) {
    std::string identifier = p.identifier;
    if (manifest.permissions.contains(identifier))
      throw std::logic_error("permission " + std::string(bridge.key) + ":" + identifier +
                             " is defined twice");
    manifest.permissions.emplace(std::move(identifier), std::move(p));
  }
  for (const std::string& member : default_set.permissions) {
    if (member.find(':') == std::string::npos && !manifest.permissions.contains(member))
      throw std::logic_error("the default set of " + std::string(bridge.key) + " names no permission " +
                             member);
  }
  manifest.default_set = std::move(default_set);
  return manifest;
}

// Splits "bridge-key:identifier" at its last colon; identifiers hold no colon.
std::pair<std::string_view, std::string_view> split_reference(std::string_view reference) {
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {{}, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// Turns permission references into grants: sets are followed to their members, and each permission
// reached adds a grant for every command it allows (or denies) to the allowed (or denied) commands.
class GrantResolver {
 public:
  explicit GrantResolver(PermissionAuthority& authority) : authority_(authority) {}

  void grant(std::string_view reference, const std::vector<ScopeValue>* scope_values, int depth = 0) {
    if (depth > 8) throw std::logic_error("permission sets nest too deeply at " + std::string(reference));
    const auto [key, identifier] = split_reference(reference);
    const auto manifest = authority_.catalogue.find(key);
    if (manifest == authority_.catalogue.end())
      throw std::logic_error("no permission manifest for " + std::string(reference));

    if (const PermissionSet* set = find_permission_set(manifest->second, identifier)) {
      for (const std::string& member : set->permissions) {
        const bool qualified = member.find(':') != std::string::npos;
        grant(qualified ? member : std::string(key) + ":" + member, scope_values, depth + 1);
      }
      return;
    }
    const auto permission = manifest->second.permissions.find(identifier);
    if (permission == manifest->second.permissions.end())
      throw std::logic_error("no permission or set " + std::string(reference));
    apply(key, permission->second, scope_values);
  }

 private:
  void apply(std::string_view manifest_key, const Permission& permission,
             const std::vector<ScopeValue>* scope_values) {
    Grant grant;
    grant.windows.emplace_back(kMainWindowLabel);
    if (scope_values) {
      // Each permission reached this way gets a command scope of its own.
      const std::uint64_t id = next_scope_id_++;
      authority_.command_scopes.emplace(id, ScopeEntry{.allow = *scope_values, .deny = {}});
      grant.scope_id = id;
    }
    for (const std::string& command : permission.commands_allow)
      add(authority_.allowed_commands, command_key(manifest_key, command), grant);
    for (const std::string& command : permission.commands_deny)
      add(authority_.denied_commands, command_key(manifest_key, command), grant);
  }

  static void add(GrantMap& map, std::string key, const Grant& grant) {
    std::vector<Grant>& grants = map[std::move(key)];
    if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(grant);
  }

  PermissionAuthority& authority_;
  std::uint64_t next_scope_id_ = 1;
};

// ---- Label patterns -------------------------------------------------------------------------

// UTF-8 to code points. A byte that does not start a well-formed sequence stands for itself as a
// lone surrogate, which no well-formed text decodes to, so different bytes never compare equal.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && value >= kSmallest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (valid) {
      out.push_back(value);
      i += length;
    } else {
      out.push_back(0xDC00 | lead);
      i += 1;
    }
  }
  return out;
}

// ---- URLs and URL patterns ------------------------------------------------------------------

struct HttpUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv4 address in dotted decimal; IPv6 in brackets
  std::uint16_t port = 0;
  std::string path;  // begins with "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

// One part of an IPv4 address as browsers read it: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    unsigned digit;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && to_lower(c) >= 'a' && to_lower(c) <= 'f') {
      digit = static_cast<unsigned>(to_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);  // past any valid value
  }
  return value;
}

// A host whose last label is a number is an IPv4 address, in any of the forms a browser accepts
// ("127.1", "0x7f.0.0.1", "2130706433"); it becomes dotted decimal, or fails.
enum class Ipv4Result { not_an_address, invalid };
std::variant<std::string, Ipv4Result> parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  const bool numeric_last =
      (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) ||
      (last.size() >= 2 && last[0] == '0' && to_lower(last[1]) == 'x' && parse_ipv4_number(last).has_value());
  if (!numeric_last) return Ipv4Result::not_an_address;
  if (parts.size() > 4) return Ipv4Result::invalid;

  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return Ipv4Result::invalid;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Ipv4Result::invalid;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return Ipv4Result::invalid;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

std::optional<std::string> parse_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    const std::string inner(host.substr(1, host.size() - 2));
    if (!std::all_of(inner.begin(), inner.end(), [](char c) {
          return is_digit(c) || (to_lower(c) >= 'a' && to_lower(c) <= 'f') || c == ':' || c == '.';
        }))
      return std::nullopt;
    in6_addr address;
    char text[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
    if (!inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
    return "[" + std::string(text) + "]";
  }
  // Plain names only: a percent sign, a non-ASCII byte or any delimiter could make another program
  // read a different host out of the same text.
  if (!std::all_of(host.begin(), host.end(),
                   [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; }))
    return std::nullopt;
  const auto ipv4 = parse_ipv4_host(host);
  if (const auto* text = std::get_if<std::string>(&ipv4)) return *text;
  if (std::get<Ipv4Result>(ipv4) == Ipv4Result::invalid) return std::nullopt;
  return lower(host);
}

// Percent-encodes the bytes of `text` that `encode` selects and every byte outside ASCII.
template <typename Predicate>
std::string percent_encode(std::string_view text, Predicate encode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || encode(c)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || lower(segment) == "%2e";
}
bool is_double_dot(std::string_view segment) {
  const std::string s = lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Resolves "." and ".." segments the way a browser does; the result begins with "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::string_view rest = path.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string result;
  for (const std::string_view segment : out) {
    result += '/';
    result += segment;
  }
  return result.empty() ? "/" : result;
}

// An absolute http or https URL with a plain host, in the one form that every reader of it agrees
// on. Refuses rather than repairs anything that readers could take apart differently.
std::optional<HttpUrl> parse_http_url(std::string_view text) {
  // No spaces, control characters or backslashes anywhere: browsers strip or reinterpret them.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '\\') return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  HttpUrl url;
  url.scheme = lower(text.substr(0, colon));
  const std::optional<std::uint16_t> default_port_of_scheme = default_port(url.scheme);
  if (!default_port_of_scheme) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user information

  std::string_view host = authority;
  std::string_view port;
  const std::size_t port_colon =
      authority.starts_with("[") ? authority.find(':', authority.find(']')) : authority.find(':');
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  const std::optional<std::string> parsed_host = parse_host(host);
  if (!parsed_host) return std::nullopt;
  url.host = *parsed_host;
  url.port = *default_port_of_scheme;
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    const std::size_t significant = port.find_first_not_of('0');
    const std::string_view digits = significant == std::string_view::npos ? "0" : port.substr(significant);
    if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
  }

  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1),
                                  [](char c) { return c == '"' || c == '<' || c == '>' || c == '`'; });
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1),
                               [](char c) { return c == '"' || c == '<' || c == '>' || c == '\''; });
    rest = rest.substr(0, question);
  }
  const std::string path = rest.empty() ? "/" : remove_dot_segments(rest);
  url.path = percent_encode(
      path, [](char c) { return c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}'; });
  return url;
}

std::string serialize(const HttpUrl& url) {
  std::string text = url.scheme + "://" + url.host;
  if (url.port != default_port(url.scheme)) text += ":" + std::to_string(url.port);
  text += url.path;
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

// "scheme://host[:port]/path": scheme, host and port must equal those of the address; in the path
// "*" stands for any run of characters. Query and fragment are not part of a pattern and never
// count. Host wildcards and the other pattern syntax are not supported; such a pattern does not
// compile.
struct UrlPattern {
  std::string scheme;
  std::string host;
  std::uint16_t port;
  std::string path;
};

std::optional<UrlPattern> parse_url_pattern(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::size_t path_start = text.find('/', separator + 3);
  if (path_start == std::string_view::npos) return std::nullopt;
  const std::string_view path = text.substr(path_start);
  if (path.find_first_of(":(){}+?#\\") != std::string_view::npos) return std::nullopt;
  if (!std::all_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
      }))
    return std::nullopt;
  const std::optional<HttpUrl> origin = parse_http_url(text.substr(0, path_start));
  if (!origin || origin->query || origin->fragment) return std::nullopt;
  return UrlPattern{
      .scheme = origin->scheme, .host = origin->host, .port = origin->port, .path = std::string(path)};
}

bool path_matches(std::string_view pattern, std::string_view path) {
  std::size_t p = 0, s = 0, star = std::string_view::npos, star_s = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_s = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool pattern_matches(const UrlPattern& pattern, const HttpUrl& url) {
  return pattern.scheme == url.scheme && pattern.host == url.host && pattern.port == url.port &&
         path_matches(pattern.path, url.path);
}

// The URL pattern of a scope value ({"url": pattern}); nothing for any other value.
std::optional<UrlPattern> url_pattern_of(const ScopeValue& value) {
  if (!value.is_object()) return std::nullopt;
  const auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return std::nullopt;
  return parse_url_pattern(url->get_ref<const std::string&>());
}

std::vector<ScopeValue> fetch_scope_values(std::string_view service_origin) {
  // The origin must be scheme://host[:port] alone: it is used as a prefix everywhere.
  const std::size_t separator = service_origin.find("://");
  if (!parse_http_url(service_origin) || separator == std::string_view::npos ||
      service_origin.find_first_of("/?#", separator + 3) != std::string_view::npos)
    throw std::invalid_argument("the service origin \"" + std::string(service_origin) +
                                "\" is not an http or https origin");

  std::vector<ScopeValue> values;
  values.push_back(Json::object({{"url", std::string(service_origin) + "/*"}}));
  for (const std::string_view pattern : kLoopbackFetchPatterns)
    values.push_back(Json::object({{"url", std::string(pattern)}}));
  for (const ScopeValue& value : values)
    if (!url_pattern_of(value))
      throw std::invalid_argument("the fetch address pattern " + value.dump() + " does not compile");
  return values;
}

bool is_bridge_command(std::string_view name) {
  return name.starts_with(kBridgeCommandPrefix);
}

// The bridge a command key belongs to: the text between "plugin:" and "|".
std::string_view bridge_of(std::string_view key) {
  if (!is_bridge_command(key)) return {};
  key.remove_prefix(kBridgeCommandPrefix.size());
  return key.substr(0, key.find('|'));
}

bool grant_matches(const Grant& grant, std::string_view window_label, bool from_local_page) {
  // Every grant is for local pages.
  if (!from_local_page) return false;
  const auto matches = [&](const LabelPattern& p) { return p.matches(window_label); };
  return std::any_of(grant.webviews.begin(), grant.webviews.end(), matches) ||
         std::any_of(grant.windows.begin(), grant.windows.end(), matches);
}

}  // namespace

// ---- Catalogue ------------------------------------------------------------------------------

PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const BridgeData& bridge : kBridges) {
    if (!catalogue.emplace(std::string(bridge.key), build_manifest(bridge)).second)
      throw std::logic_error("permission manifest " + std::string(bridge.key) + " is defined twice");
  }
  return catalogue;
}

const PermissionSet* find_permission_set(const PermissionManifest& manifest, std::string_view identifier) {
  if (identifier == "default" && manifest.default_set) return &*manifest.default_set;
  const auto set = manifest.permission_sets.find(identifier);
  return set == manifest.permission_sets.end() ? nullptr : &set->second;
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  std::string key(kBridgeCommandPrefix);
  key += manifest_key;
  key += '|';
  key += command;
  return key;
}

// ---- Label patterns -------------------------------------------------------------------------

LabelPattern::LabelPattern(std::string_view pattern) : text_(pattern) {
  const std::u32string chars = decode_utf8(pattern);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'*') {
      if (tokens_.empty() || tokens_.back().kind != Token::Kind::any_run)
        tokens_.push_back({Token::Kind::any_run, {}, {}});
    } else if (c == U'?') {
      tokens_.push_back({Token::Kind::any_one, {}, {}});
    } else if (c == U'[') {
      Token token{Token::Kind::one_of, {}, {}};
      std::size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'!') {
        token.kind = Token::Kind::none_of;
        ++j;
      }
      const std::size_t first = j;
      for (; j < chars.size() && (chars[j] != U']' || j == first); ++j) {
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          token.range_pairs += chars[j];
          token.range_pairs += chars[j + 2];
          j += 2;
        } else {
          token.chars += chars[j];
        }
      }
      if (j >= chars.size())
        throw std::invalid_argument("the label pattern \"" + text_ + "\" has an unterminated [ class");
      tokens_.push_back(std::move(token));
      i = j;
    } else {
      tokens_.push_back({Token::Kind::literal, std::u32string(1, c), {}});
    }
  }
}

bool LabelPattern::matches(std::string_view label) const {
  const std::u32string chars = decode_utf8(label);
  const auto single = [](const Token& token, char32_t c) {
    switch (token.kind) {
      case Token::Kind::literal:
        return token.chars.front() == c;
      case Token::Kind::any_one:
        return true;
      case Token::Kind::one_of:
      case Token::Kind::none_of: {
        bool in = token.chars.find(c) != std::u32string::npos;
        for (std::size_t r = 0; !in && r + 1 < token.range_pairs.size(); r += 2)
          in = token.range_pairs[r] <= c && c <= token.range_pairs[r + 1];
        return in == (token.kind == Token::Kind::one_of);
      }
      case Token::Kind::any_run:
        break;
    }
    return false;
  };

  std::size_t t = 0, c = 0, star = std::string::npos, star_c = 0;
  while (c < chars.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
      star = ++t;
      star_c = c;
    } else if (t < tokens_.size() && single(tokens_[t], chars[c])) {
      ++t;
      ++c;
    } else if (star != std::string::npos) {
      t = star;
      c = ++star_c;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
  return t == tokens_.size();
}

// ---- Authority ------------------------------------------------------------------------------

PermissionAuthority build_permission_authority(std::string_view service_origin) {
  const std::vector<ScopeValue> fetch_scope = fetch_scope_values(service_origin);

  PermissionAuthority authority;
  authority.catalogue = build_permission_catalogue();
  GrantResolver resolver(authority);
  for (const GrantedPermission& granted : kMainWindowPermissions)
    resolver.grant(granted.reference, granted.fetch_scope ? &fetch_scope : nullptr);
  authority.app_permissions = false;
  return authority;
}

std::string refusal_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

const std::vector<Grant>* grants_for(const PermissionAuthority& authority, std::string_view key) {
  const auto entry = authority.allowed_commands.find(key);
  return entry == authority.allowed_commands.end() ? nullptr : &entry->second;
}

std::vector<const Grant*> matching_grants(const PermissionAuthority& authority, std::string_view key,
                                          std::string_view window_label, bool from_local_page) {
  std::vector<const Grant*> matching;
  if (const std::vector<Grant>* grants = grants_for(authority, key)) {
    for (const Grant& grant : *grants)
      if (grant_matches(grant, window_label, from_local_page)) matching.push_back(&grant);
  }
  return matching;
}

std::optional<std::string> check_command_access(const PermissionAuthority& authority, std::string_view name,
                                                std::string_view window_label, bool from_local_page) {
  // The program's own commands read and write the user's files: only the embedded interface may
  // call them, even though they need no grant.
  if (!from_local_page) return refusal_text(name);
  if (!is_bridge_command(name) && !authority.app_permissions) return std::nullopt;

  if (const auto denied = authority.denied_commands.find(name); denied != authority.denied_commands.end()) {
    // A denial holds for every window of the page kind it names; all grants are for local pages.
    if (!denied->second.empty()) return refusal_text(name);
  }
  if (matching_grants(authority, name, window_label, from_local_page).empty()) return refusal_text(name);
  return std::nullopt;
}

ScopeEntry command_scope_values(const PermissionAuthority& authority, std::string_view key) {
  ScopeEntry values;
  const auto append = [&values](const ScopeEntry& entry) {
    values.allow.insert(values.allow.end(), entry.allow.begin(), entry.allow.end());
    values.deny.insert(values.deny.end(), entry.deny.begin(), entry.deny.end());
  };
  if (const std::vector<Grant>* grants = grants_for(authority, key)) {
    for (const Grant& grant : *grants) {
      if (!grant.scope_id) continue;
      if (const auto scope = authority.command_scopes.find(*grant.scope_id);
          scope != authority.command_scopes.end())
        append(scope->second);
    }
  }
  if (const auto global = authority.global_scopes.find(bridge_of(key));
      global != authority.global_scopes.end())
    append(global->second);
  return values;
}

FetchUrlCheck resolve_fetch_url(const PermissionAuthority& authority, std::string_view command_key,
                                std::string_view url) {
  FetchUrlCheck check;
  const std::optional<HttpUrl> address = parse_http_url(url);
  if (address) {
    const ScopeEntry scope = command_scope_values(authority, command_key);
    // A denied value that is not a usable pattern refuses everything rather than nothing.
    const bool denied = std::any_of(scope.deny.begin(), scope.deny.end(), [&](const ScopeValue& value) {
      const std::optional<UrlPattern> pattern = url_pattern_of(value);
      return !pattern || pattern_matches(*pattern, *address);
    });
    const bool allowed = std::any_of(scope.allow.begin(), scope.allow.end(), [&](const ScopeValue& value) {
      const std::optional<UrlPattern> pattern = url_pattern_of(value);
      return pattern && pattern_matches(*pattern, *address);
    });
    if (allowed && !denied) {
      check.allowed = true;
      check.url = serialize(*address);
      return check;
    }
  }
  check.refusal = "url not allowed on the configured scope: " + std::string(url);
  return check;
}

std::optional<std::string> check_fetch_url(const PermissionAuthority& authority, std::string_view command_key,
                                           std::string_view url) {
  FetchUrlCheck check = resolve_fetch_url(authority, command_key, url);
  if (check.allowed) return std::nullopt;
  return std::move(check.refusal);
}

}  // namespace tavelorn::config
