#pragma once

// Everything the program fixes when it is built: identity, the main window, the page policy, the
// updater settings, the default window icon and the embedded interface. Built once at start-up,
// then handed whole to the host; read-only from then on.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"
#include "config/embedded_assets.hpp"
#include "config/permissions.hpp"
#include "config/window_icon.hpp"

namespace tavelorn::config {

// The scheme and origin the host serves the embedded interface from.
inline constexpr std::string_view kAssetScheme = "tavelorn";
inline constexpr std::string_view kAssetOrigin = "tavelorn://localhost";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: no pre-release part
  std::string build;  // empty: no build part

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses a Semantic Versioning 2.0.0 text; nothing when it does not conform.
std::optional<SemVer> parse_semver(std::string_view text);

struct Rgba {
  std::uint8_t red, green, blue, alpha;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // the page, relative to the asset origin
  std::string title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true, focusable = true;
  bool shadow = true;
  Rgba background_color{0, 0, 0, 255};
  bool drag_drop_enabled = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  bool incognito = false;
};

struct SecurityConfig {
  std::string csp;      // release policy, applied to every served page
  std::string dev_csp;  // development policy, applied instead in development builds
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
};

struct BuildConfig {
  std::string frontend_dist;  // "../dist"
  std::string dev_url;        // the development front-end server
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string webview_install_mode;  // "downloadBootstrapper" (silent)
};

struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  // Bridge settings by bridge name; holds "updater" only.
  nlohmann::ordered_json plugins;
};

struct PackageInformation {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name, "tavelorn-desktop"
};

struct ApplicationContext {
  Configuration config;
  PackageInformation package_info;
  IconImage default_window_icon;
  PermissionAuthority permissions;
  std::unique_ptr<AssetProvider> assets;
  bool development = false;  // a development build: pages come from the development server
};

// The page policy for a build whose teaching service lives at `service_origin`: the release policy,
// which admits the embedded interface's own origin, or the development policy, which admits the
// development server's socket. No source appears twice in a directive.
std::string page_policy(std::string_view service_origin, bool development);

// Assembles the context around the embedded asset tables. A constant that does not parse throws.
ApplicationContext build_application_context(const EmbeddedAssetTables& assets);

// The build settings that differ between deployments (from the CMake cache).
struct Deployment {
  std::string service_origin;  // e.g. "https://tavelorn.app"
  std::string updater_pubkey;  // empty: this build installs no updates
  bool development = false;
};
const Deployment& deployment();

}  // namespace tavelorn::config
