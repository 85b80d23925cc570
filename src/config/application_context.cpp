// The program's build-time configuration: identity, the main window, the page policy, the updater
// settings, and the application context handed to the host at start-up.
#include "config/application_context.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#ifndef TAVELORN_SERVICE_ORIGIN
#error "TAVELORN_SERVICE_ORIGIN must name the teaching service's origin"
#endif
#ifndef TAVELORN_UPDATER_PUBKEY
#error "TAVELORN_UPDATER_PUBKEY must be given (it may be empty)"
#endif
#ifndef TAVELORN_DEV
#error "TAVELORN_DEV must be 0 or 1"
#endif

namespace tavelorn::config {
namespace {

// Assembles the fixed settings the program starts with from the constants below and the build
// macros. deployment() holds the macro values, and build_application_context passes them to
// configuration() and the permission authority, so the page policies, the update endpoint and the
// permissions all derive from the same service origin. page_policy writes both policy texts
// through PolicyText. The finished parts are moved into one ApplicationContext that owns them.
constexpr std::string_view kProductName = "Tavelorn";
// Must be a valid semantic version, because package_information parses it and throws otherwise;
// this text gives major 5, minor 30, patch 1. Configuration carries the same text unparsed.
constexpr std::string_view kVersion = "5.30.1";
constexpr std::string_view kIdentifier = "io.tavelorn.desktop";
constexpr std::string_view kDescription = "Tavelorn offline desktop app";
constexpr std::string_view kPackageName = "tavelorn-desktop";

// The loopback service that is allowed beside the teaching service.
constexpr std::string_view kLoopbackServiceOrigin = "http://localhost:3000";
// The development front-end server and its socket origin (hot reload).
constexpr std::string_view kDevServerUrl = "http://localhost:5183/";
// Must keep the same host and port as kDevServerUrl; it is a separate source because the socket
// uses another scheme than the page.
constexpr std::string_view kDevSocketOrigin = "ws://localhost:5183";

// Appended directly to the service origin, so it starts with a slash and the origin must not end
// with one. The double-brace placeholders are passed on unfilled.
constexpr std::string_view kUpdateEndpointPath =
    "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}";

// Builds one policy text, directive by directive, in the order of the calls; each policy needs its
// own instance.
class PolicyText {
 public:
  void directive(std::string_view name, std::initializer_list<std::string_view> sources) {
    // The separator goes before every directive but the first, so the text never ends in a stray
    // semicolon.
    if (!text_.empty()) text_ += "; ";
    text_ += name;
    std::vector<std::string_view> listed;
    for (const std::string_view source : sources) {
      // Skips empty sources and repeats within this directive; the same source may still appear in
      // another one. If the service origin equals kLoopbackServiceOrigin, connect-src names it
      // once. The comparison is by exact text, so a differing trailing slash counts as a different
      // source.
      if (source.empty() || std::find(listed.begin(), listed.end(), source) != listed.end()) continue;
      listed.push_back(source);
      text_ += ' ';
      text_ += source;
    }
  }

  // Moves the text out, so this must be the last call on the object.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The one window: created hidden, frameless and fixed in size; the interface's main-window command
// shows it and makes it resizable once the page is ready.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 1024;
  w.height = 683;
  // The starting size of 1024 by 683 lies above these minimums, which should hold if either is
  // changed. They limit the user only once the window has been made resizable.
  w.min_width = 960;
  w.min_height = 640;
  w.max_width = std::nullopt;
  w.max_height = std::nullopt;
  w.center = true;  // no position is given
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = false;
  w.visible = false;
  w.focus = true;
  w.focusable = true;
  w.shadow = true;
  w.background_color = Rgba{0x07, 0x11, 0x1F, 255};
  w.drag_drop_enabled = true;
  w.fullscreen = false;
  w.maximized = false;
  w.transparent = false;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.skip_taskbar = false;
  w.content_protected = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.javascript_disabled = false;
  w.allow_link_preview = true;
  w.disable_input_accessory_view = false;
  w.incognito = false;
  return w;
}

SecurityConfig security(const Deployment& d) {
  SecurityConfig s;
  // Both policies are filled in whatever the kind of build; the context's development flag tells
  // which one applies.
  s.csp = page_policy(d.service_origin, false);
  s.dev_csp = page_policy(d.service_origin, true);
  s.freeze_prototype = false;
  s.dangerous_disable_asset_csp_modification = false;
  s.asset_protocol_enabled = false;
  return s;
}

nlohmann::ordered_json bridge_settings(const Deployment& d) {
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  // A list, although it holds one endpoint; array() is spelled out because a one-element brace
  // list can otherwise be taken as the string itself.
  updater["endpoints"] = nlohmann::ordered_json::array({d.service_origin + std::string(kUpdateEndpointPath)});
  // Written even when the key is empty, so the entry is present in every build.
  updater["pubkey"] = d.updater_pubkey;
  // The outer braces list the members and the inner pair is one key with its value; object()
  // rejects a list that is not made of such pairs.
  updater["windows"] = nlohmann::ordered_json::object({{"installMode", "passive"}});

  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  plugins["updater"] = std::move(updater);
  return plugins;
}

Configuration configuration(const Deployment& d) {
  Configuration c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.windows.push_back(main_window());
  c.security = security(d);
  c.build = BuildConfig{.frontend_dist = "../dist", .dev_url = std::string(kDevServerUrl)};
  c.bundle = BundleConfig{
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                "../img/tavelorn_windows_icon.ico"},
      .webview_install_mode = "downloadBootstrapper",
  };
  c.plugins = bridge_settings(d);
  return c;
}

PackageInformation package_information() {
  const std::optional<SemVer> version = parse_semver(kVersion);
  // Tested before the value is used below; the exception passes through build_application_context
  // to its caller, so no context is built with a bad version.
  if (!version)
    throw std::runtime_error("the application version \"" + std::string(kVersion) + "\" does not parse");
  return PackageInformation{
      .name = std::string(kProductName),
      .version = *version,
      .authors = "",
      .description = std::string(kDescription),
      .crate_name = std::string(kPackageName),
  };
}

}  // namespace

std::string page_policy(std::string_view service_origin, bool development) {
  // The page reaches the host through WebKit script messages, and the development HTTP server
  // answers commands on the page's own origin, so the command channel needs no source of its own.
  PolicyText p;
  if (development) {
    p.directive("default-src", {"'self'"});
    p.directive("script-src", {"'self'", "'unsafe-inline'"});
    p.directive("style-src", {"'self'", "'unsafe-inline'"});
    p.directive("img-src", {"'self'", "data:"});
    // A directive replaces default-src for its kind of request instead of adding to it, so 'self'
    // has to be repeated here for commands sent to the development server to get through.
    p.directive("connect-src", {"'self'", kDevSocketOrigin, service_origin, kLoopbackServiceOrigin});
  } else {
    // kAssetOrigin is repeated in the release directives below for the same reason: one that left
    // it out would not inherit it from this line.
    p.directive("default-src", {"'self'", kAssetOrigin});
    p.directive("script-src", {"'self'", kAssetOrigin});
    p.directive("style-src", {"'self'", "'unsafe-inline'", kAssetOrigin});
    p.directive("img-src", {"'self'", "data:", kAssetOrigin});
    p.directive("connect-src", {"'self'", kAssetOrigin, service_origin, kLoopbackServiceOrigin});
  }
  p.directive("worker-src", {"'self'", "blob:"});
  return p.take();
}

const Deployment& deployment() {
  // Initialised on the first call and kept until the program ends, so callers may hold the
  // reference; the language makes this first call safe across threads.
  static const Deployment settings{
      .service_origin = TAVELORN_SERVICE_ORIGIN,
      .updater_pubkey = TAVELORN_UPDATER_PUBKEY,
      .development = TAVELORN_DEV != 0,
  };
  return settings;
}

ApplicationContext build_application_context(const EmbeddedAssetTables& tables) {
  const Deployment& d = deployment();
  Configuration config = configuration(d);
  std::unique_ptr<AssetProvider> assets = std::make_unique<EmbeddedAssetProvider>(tables);
  PackageInformation package_info = package_information();
  // Takes the same origin as the page policies, so what the page may connect to and what the
  // permissions are built for cannot drift apart.
  PermissionAuthority permissions = build_permission_authority(d.service_origin);
  // The context holds its assets through a unique_ptr, so it can be moved but not copied; config,
  // permissions and assets are moved in and must not be used after this.
  return ApplicationContext{
      .config = std::move(config),
      .package_info = std::move(package_info),
      .default_window_icon = default_window_icon(),
      .permissions = std::move(permissions),
      .assets = std::move(assets),
      .development = d.development,
  };
}

}  // namespace tavelorn::config
