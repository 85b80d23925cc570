#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "config/application_context.hpp"

namespace tavelorn::config {
namespace {

using Json = nlohmann::ordered_json;

// Built for a release origin, so that the expectations hold whatever origin this build uses.
const PermissionAuthority& authority() {
  static const PermissionAuthority built = build_permission_authority("https://tavelorn.app");
  return built;
}

const PermissionManifest& manifest(std::string_view key) {
  const auto found = authority().catalogue.find(key);
  if (found == authority().catalogue.end()) throw std::runtime_error("no manifest " + std::string(key));
  return found->second;
}

std::vector<std::string> identifiers(const PermissionManifest& m) {
  std::vector<std::string> out;
  for (const auto& [identifier, permission] : m.permissions) out.push_back(identifier);
  return out;
}

std::set<std::string> commands_named(const PermissionManifest& m) {
  std::set<std::string> out;
  for (const auto& [identifier, p] : m.permissions) {
    out.insert(p.commands_allow.begin(), p.commands_allow.end());
    out.insert(p.commands_deny.begin(), p.commands_deny.end());
  }
  return out;
}

// The nine core bridges; the umbrella entry "core" is none of them.
bool is_core_bridge(std::string_view key) {
  return key.starts_with("core:");
}

// ---- Catalogue ------------------------------------------------------------------------------

TEST(PermissionCatalogue, HoldsEighteenManifestsWithTheirCommandsPermissionsAndDefaultSets) {
  struct Expected {
    const char* key;
    std::size_t commands, permissions, default_members;
  };
  // From the tables of the core and the registered bridges, in catalogue order.
  constexpr Expected kExpected[] = {
      {"core", 0, 0, 9},           {"core:app", 15, 30, 8},
      {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4}, {"core:window", 78, 156, 28},
      {"dialog", 3, 10, 3},        {"drag", 1, 2, 1},
      {"http", 5, 10, 5},          {"os", 8, 16, 7},
      {"process", 2, 4, 2},        {"sql", 5, 10, 3},
      {"updater", 4, 8, 4},        {"window-state", 3, 6, 3},
  };

  std::vector<std::string> keys;
  for (const auto& [key, m] : authority().catalogue) keys.push_back(key);
  std::vector<std::string> expected_keys;
  for (const Expected& e : kExpected) expected_keys.emplace_back(e.key);
  EXPECT_EQ(keys, expected_keys);

  std::size_t core_commands = 0, core_permissions = 0, core_members = 0;
  std::size_t registered_permissions = 0, registered_members = 0;
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.key);
    const PermissionManifest& m = manifest(e.key);
    EXPECT_EQ(commands_named(m).size(), e.commands);
    EXPECT_EQ(m.permissions.size(), e.permissions);
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->permissions.size(), e.default_members);
    if (e.key == std::string_view("core")) continue;
    (is_core_bridge(e.key) ? core_permissions : registered_permissions) += m.permissions.size();
    (is_core_bridge(e.key) ? core_members : registered_members) += m.default_set->permissions.size();
    if (is_core_bridge(e.key)) core_commands += commands_named(m).size();
  }
  EXPECT_EQ(core_commands, 163u);
  EXPECT_EQ(core_permissions, 326u);
  EXPECT_EQ(core_members, 92u);
  EXPECT_EQ(registered_permissions, 66u);
  EXPECT_EQ(registered_members, 28u);
}

std::string kebab(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

TEST(PermissionCatalogue, EveryPermissionFollowsTheFamilyRuleButTheFourDialogAliases) {
  const std::set<std::string> aliases = {"allow-ask", "allow-confirm", "deny-ask", "deny-confirm"};
  for (const auto& [key, m] : authority().catalogue) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(m.global_scope_schema.has_value());
    EXPECT_TRUE(m.permission_sets.empty());
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");

    for (const auto& [identifier, p] : m.permissions) {
      SCOPED_TRACE(identifier);
      EXPECT_EQ(identifier, p.identifier);
      EXPECT_FALSE(p.description || p.scope || p.platforms || p.version);
      const bool allows = identifier.starts_with("allow-");
      ASSERT_TRUE(allows || identifier.starts_with("deny-"));
      const auto& named = allows ? p.commands_allow : p.commands_deny;
      EXPECT_TRUE((allows ? p.commands_deny : p.commands_allow).empty());
      ASSERT_EQ(named.size(), 1u);
      if (key == "dialog" && aliases.contains(identifier)) {
        EXPECT_EQ(named.front(), "message");
      } else {
        EXPECT_EQ(identifier, (allows ? "allow-" : "deny-") + kebab(named.front()));
        // Its counterpart exists, so every command has exactly its two permissions.
        EXPECT_TRUE(m.permissions.contains((allows ? "deny-" : "allow-") + kebab(named.front())));
      }
      EXPECT_NE(named.front(), "ask");
      EXPECT_NE(named.front(), "confirm");
    }
    // Bare members name allow-permissions of the same manifest.
    for (const std::string& member : m.default_set->permissions) {
      if (member.find(':') != std::string::npos) continue;
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(m.permissions.contains(member)) << member;
    }
  }
}

TEST(PermissionCatalogue, NamedPermissionsAllowOrDenyTheirCommand) {
  struct Case {
    const char* manifest;
    const char* identifier;
    const char* allows;  // "" none
    const char* denies;
  };
  constexpr Case kCases[] = {
      {"core:tray", "allow-set-icon-with-as-template", "set_icon_with_as_template", ""},
      {"core:tray", "deny-set-icon-with-as-template", "", "set_icon_with_as_template"},
      {"core:menu", "allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp", ""},
      {"core:app", "allow-webhost-version", "webhost_version", ""},
      {"core:app", "deny-webhost-version", "", "webhost_version"},
      {"core:image", "allow-new", "new", ""},
      {"core:menu", "allow-new", "new", ""},
      {"core:tray", "allow-new", "new", ""},
      {"core:resources", "allow-close", "close", ""},
      {"core:window", "allow-close", "close", ""},
      {"core:window", "allow-center", "center", ""},
      {"http", "allow-fetch-read-body", "fetch_read_body", ""},
      {"updater", "deny-download-and-install", "", "download_and_install"},
      {"os", "allow-hostname", "hostname", ""},
      {"dialog", "allow-ask", "message", ""},
      {"dialog", "allow-confirm", "message", ""},
      {"dialog", "deny-ask", "", "message"},
      {"dialog", "deny-confirm", "", "message"},
  };
  const auto list = [](const char* command) {
    return *command ? std::vector<std::string>{command} : std::vector<std::string>{};
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.manifest) + " " + c.identifier);
    const auto& permissions = manifest(c.manifest).permissions;
    const auto p = permissions.find(c.identifier);
    ASSERT_NE(p, permissions.end());
    EXPECT_EQ(p->second.commands_allow, list(c.allows));
    EXPECT_EQ(p->second.commands_deny, list(c.denies));
  }

  EXPECT_EQ(identifiers(manifest("core:resources")), (std::vector<std::string>{"allow-close", "deny-close"}));
  EXPECT_EQ(identifiers(manifest("drag")), (std::vector<std::string>{"allow-start-drag", "deny-start-drag"}));
  // Byte order: allow- before deny-, and a prefix before the longer identifier.
  EXPECT_EQ(identifiers(manifest("http")),
            (std::vector<std::string>{"allow-fetch", "allow-fetch-cancel", "allow-fetch-cancel-body",
                                      "allow-fetch-read-body", "allow-fetch-send", "deny-fetch",
                                      "deny-fetch-cancel", "deny-fetch-cancel-body", "deny-fetch-read-body",
                                      "deny-fetch-send"}));
  EXPECT_EQ(
      identifiers(manifest("dialog")),
      (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save",
                                "deny-ask", "deny-confirm", "deny-message", "deny-open", "deny-save"}));
  EXPECT_FALSE(authority().catalogue.contains("core:shell"));
  EXPECT_FALSE(manifest("core:window").permissions.contains("allow-fly"));
}

TEST(PermissionCatalogue, DefaultSetsKeepTheirListedOrder) {
  using Members = std::vector<std::string>;
  const std::pair<const char*, Members> kCases[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-webhost-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"dialog", {"allow-message", "allow-save", "allow-open"}},
      {"drag", {"allow-start-drag"}},
      {"http",
       {"allow-fetch", "allow-fetch-cancel", "allow-fetch-send", "allow-fetch-read-body",
        "allow-fetch-cancel-body"}},
      {"os",
       {"allow-arch", "allow-exe-extension", "allow-family", "allow-locale", "allow-os-type",
        "allow-platform", "allow-version"}},
      {"process", {"allow-exit", "allow-restart"}},
      {"sql", {"allow-close", "allow-load", "allow-select"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"window-state", {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
  };
  for (const auto& [key, members] : kCases) {
    SCOPED_TRACE(key);
    const PermissionSet* set = find_permission_set(manifest(key), "default");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->permissions, members);
  }

  // Each qualified member of the umbrella set names a core bridge's default set.
  for (const std::string& member : manifest("core").default_set->permissions) {
    const std::string key = member.substr(0, member.rfind(':'));
    EXPECT_NE(find_permission_set(manifest(key), member.substr(member.rfind(':') + 1)), nullptr) << member;
  }
  EXPECT_EQ(find_permission_set(manifest("sql"), "allow-execute"), nullptr) << "a permission is not a set";

  const Members& window = manifest("core:window").default_set->permissions;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(std::count(window.begin(), window.end(), "allow-center"), 0);
}

// ---- The main window's grants ---------------------------------------------------------------

// The granted commands as the resolved list names them, bridge by bridge.
struct GrantedBridge {
  const char* bridge;
  std::size_t count;
  std::vector<const char*> commands;
};
const std::vector<GrantedBridge>& granted_bridges() {
  // clang-format off
  static const std::vector<GrantedBridge> kGranted = {
      {"app", 8, {
          "bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "webhost_version", "version"}},
      {"dialog", 2, {"message", "open"}},
      {"drag", 1, {"start_drag"}},
      {"event", 4, {"emit", "emit_to", "listen", "unlisten"}},
      {"http", 5, {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", 5, {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", 22, {
          "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
          "set_enabled", "set_icon", "set_text", "text"}},
      {"os", 7, {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path", 8, {
          "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", 1, {"restart"}},
      {"resources", 1, {"close"}},
      {"sql", 5, {"close", "execute", "execute_batch", "load", "select"}},
      {"tray", 12, {
          "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
      {"updater", 4, {"check", "download", "download_and_install", "install"}},
      {"webview", 4, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", 35, {
          "activity_name", "available_monitors", "center", "close", "current_monitor", "cursor_position",
          "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
          "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
          "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
          "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
          "scene_identifier", "set_resizable", "set_size", "start_dragging", "theme", "title",
          "toggle_maximize"}},
  };
  // clang-format on
  return kGranted;
}

TEST(MainWindowGrants, AllowExactlyTheListedCommandsInByteOrder) {
  std::set<std::string> expected;
  std::size_t core = 0, registered = 0;
  const std::set<std::string> core_bridges = {"app",  "event",     "image",   "menu",  "path",
                                              "tray", "resources", "webview", "window"};
  for (const GrantedBridge& b : granted_bridges()) {
    EXPECT_EQ(b.commands.size(), b.count) << b.bridge;
    for (const char* command : b.commands) {
      EXPECT_TRUE(expected.insert(std::string("plugin:") + b.bridge + "|" + command).second) << command;
    }
    (core_bridges.contains(b.bridge) ? core : registered) += b.count;
  }
  ASSERT_EQ(expected.size(), 124u);
  EXPECT_EQ(core, 99u);
  EXPECT_EQ(registered, 25u);

  std::vector<std::string> keys;
  for (const auto& [key, grants] : authority().allowed_commands) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>(expected.begin(), expected.end()));
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|toggle_maximize");
}

TEST(MainWindowGrants, AreLocalForWindowMainWithFetchScopesOnTheHttpCommands) {
  const std::map<std::string, std::uint64_t> kScopeIds = {
      {"plugin:http|fetch", 1},           {"plugin:http|fetch_cancel", 2},      {"plugin:http|fetch_send", 3},
      {"plugin:http|fetch_read_body", 4}, {"plugin:http|fetch_cancel_body", 5},
  };
  for (const auto& [key, grants] : authority().allowed_commands) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 1u);
    const Grant& grant = grants.front();
    ASSERT_EQ(grant.windows.size(), 1u);
    EXPECT_EQ(grant.windows.front().text(), "main");
    EXPECT_TRUE(grant.webviews.empty());
    const auto scope = kScopeIds.find(key);
    EXPECT_EQ(grant.scope_id, scope == kScopeIds.end() ? std::nullopt : std::optional(scope->second));
  }

  EXPECT_TRUE(authority().denied_commands.empty());
  EXPECT_TRUE(authority().global_scopes.empty());
  EXPECT_FALSE(authority().app_permissions);

  const ScopeEntry expected{
      .allow = {Json{{"url", "https://tavelorn.app/*"}}, Json{{"url", "http://localhost:3000/*"}},
                Json{{"url", "http://127.0.0.1:3000/*"}}},
      .deny = {},
  };
  std::vector<std::uint64_t> ids;
  for (const auto& [id, scope] : authority().command_scopes) {
    ids.push_back(id);
    EXPECT_EQ(scope, expected) << "scope " << id;
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(command_scope_values(authority(), "plugin:http|fetch"), expected);
  EXPECT_EQ(command_scope_values(authority(), "plugin:window|close"), ScopeEntry{});
}

TEST(MainWindowGrants, ComeFromTheCatalogueByCommandKey) {
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("core:resources", "close"), "plugin:resources|close");
  EXPECT_EQ(command_key("sql", "select"), "plugin:sql|select");
  EXPECT_EQ(command_key("core:app", kHostVersionCommand), "plugin:app|webhost_version");

  // Every allowed command is one a permission of its bridge allows.
  for (const auto& [key, grants] : authority().allowed_commands) {
    bool found = false;
    for (const auto& [manifest_key, m] : authority().catalogue)
      for (const auto& [identifier, p] : m.permissions)
        for (const std::string& command : p.commands_allow)
          found = found || command_key(manifest_key, command) == key;
    EXPECT_TRUE(found) << key;
  }
}

TEST(AccessCheck, DecidesByKeyWindowLabelAndPageKind) {
  struct Case {
    const char* name;
    const char* window;
    bool local;
    bool allowed;
  };
  constexpr Case kCases[] = {
      // The title bar's buttons and dragging, the start-up sizing.
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|center", "main", true, true},
      {"plugin:window|set_size", "main", true, true},
      {"plugin:resources|close", "main", true, true},
      {"plugin:sql|execute", "main", true, true},
      {"plugin:sql|execute_batch", "main", true, true},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:http|fetch", "main", true, true},
      {"plugin:app|webhost_version", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      // In a manifest, but not granted.
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|show", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:os|hostname", "main", true, false},
      {"plugin:process|exit", "main", true, false},
      {"plugin:dialog|save", "main", true, false},
      {"plugin:window-state|restore_state", "main", true, false},
      {"plugin:window-state|save_window_state", "main", true, false},
      {"plugin:window-state|filename", "main", true, false},
      {"plugin:webview|create_webview_window", "main", true, false},
      // Not commands of any manifest; keys that differ only by case or spacing.
      {"plugin:dialog|confirm", "main", true, false},
      {"plugin:dialog|ask", "main", true, false},
      {"plugin:shell|open", "main", true, false},
      {"plugin:Window|close", "main", true, false},
      {"plugin:window|Close", "main", true, false},
      {"plugin:window|close ", "main", true, false},
      {"plugin:window|", "main", true, false},
      {"plugin:", "main", true, false},
      // Only the window labelled exactly "main".
      {"plugin:window|close", "main2", true, false},
      {"plugin:sql|execute_batch", "main2", true, false},
      {"plugin:window|close", "Main", true, false},
      {"plugin:window|close", "mai", true, false},
      {"plugin:window|close", "", true, false},
      // Own commands need no grant, from any window, but only from the embedded interface.
      {"read_local_file", "main", true, true},
      {"show_main_window", "main", true, true},
      {"read_local_file", "other", true, true},
      {"read_local_file", "main", false, false},
      {"plugin:window|close", "main", false, false},
      {"plugin:dialog|message", "main", false, false},
      {"plugin:sql|execute_batch", "main", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " from \"" + c.window + "\"" + (c.local ? "" : " (not local)"));
    const std::optional<std::string> refusal = check_command_access(authority(), c.name, c.window, c.local);
    if (c.allowed) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      EXPECT_EQ(refusal, "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
}

TEST(AccessCheck, HandsTheMatchingGrantsToTheBridge) {
  const std::vector<const Grant*> fetch = matching_grants(authority(), "plugin:http|fetch", "main", true);
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch.front()->scope_id, 1u);
  EXPECT_TRUE(matching_grants(authority(), "plugin:http|fetch", "main", false).empty());
  EXPECT_TRUE(matching_grants(authority(), "plugin:http|fetch", "Main", true).empty());

  ASSERT_NE(grants_for(authority(), "plugin:http|fetch_send"), nullptr);
  EXPECT_EQ(grants_for(authority(), "plugin:http|fetch_send")->front().scope_id, 3u);
  EXPECT_EQ(grants_for(authority(), "plugin:window|maximize"), nullptr);
}

TEST(AccessCheck, DenialsAndTheApplicationFlagTightenIt) {
  PermissionAuthority denying = authority();
  denying.denied_commands["plugin:dialog|message"] = denying.allowed_commands.at("plugin:dialog|message");
  EXPECT_EQ(check_command_access(denying, "plugin:dialog|message", "main", true),
            "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ(check_command_access(denying, "plugin:dialog|open", "main", true), std::nullopt);

  // With the flag on, the program's own commands need grants like the bridges' commands.
  PermissionAuthority own_checked = authority();
  own_checked.app_permissions = true;
  EXPECT_EQ(check_command_access(own_checked, "read_local_file", "main", true),
            "Command read_local_file not allowed by ACL");
  own_checked.allowed_commands["read_local_file"] = own_checked.allowed_commands.at("plugin:window|close");
  EXPECT_EQ(check_command_access(own_checked, "read_local_file", "main", true), std::nullopt);
  EXPECT_TRUE(check_command_access(own_checked, "read_local_file", "other", true).has_value());
}

TEST(LabelPattern, MatchesWholeLabelsAsAGlob) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  constexpr Case kCases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "mai", false},
      {"main", "", false},
      {"main",
       "\xC1\xAD"
       "ain",
       false},  // an overlong "m" is not an "m"
      {"main-*", "main-", true},
      {"main-*", "main-editor", true},
      {"main-*", "main", false},
      {"*", "", true},
      {"*-view", "main-view", true},
      {"m?in", "main", true},
      {"m?in", "m\xC3\xA4in", true},  // one character, two bytes
      {"m?in", "min", false},
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[!m]ain", "rain", true},
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"[]]x", "]x", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " / " << c.label;
  }
  EXPECT_THROW(LabelPattern("main[0-9"), std::invalid_argument);
}

// ---- Fetch addresses ------------------------------------------------------------------------

TEST(FetchScope, AllowsTheServiceAndTheLoopbackServiceOnly) {
  struct Case {
    const char* url;
    const char* sent;  // nullptr: refused
  };
  constexpr Case kCases[] = {
      // Any path, query and fragment of the service origin over https.
      {"https://tavelorn.app", "https://tavelorn.app/"},
      {"https://tavelorn.app/", "https://tavelorn.app/"},
      {"https://tavelorn.app/api/courses?page=2&q=a%20b#top",
       "https://tavelorn.app/api/courses?page=2&q=a%20b#top"},
      {"https://tavelorn.app:443/api", "https://tavelorn.app/api"},
      {"HTTPS://Tavelorn.APP/Api", "https://tavelorn.app/Api"},
      {"https://tavelorn.app/a/../../etc/./passwd", "https://tavelorn.app/etc/passwd"},
      {"https://tavelorn.app?x=1", "https://tavelorn.app/?x=1"},
      {"https://tavelorn.app#@evil.tld", "https://tavelorn.app/#@evil.tld"},
      {"https://tavelorn.app/\xC3\xA9t\xC3\xA9", "https://tavelorn.app/%C3%A9t%C3%A9"},
      {"https://tavelorn.app/a\"b", "https://tavelorn.app/a%22b"},
      // The loopback service, by name and by address, on port 3000 over http.
      {"http://localhost:3000", "http://localhost:3000/"},
      {"http://localhost:3000/api/login", "http://localhost:3000/api/login"},
      {"http://127.0.0.1:3000/x", "http://127.0.0.1:3000/x"},
      {"http://127.1:3000/x", "http://127.0.0.1:3000/x"},
      {"http://2130706433:3000/x", "http://127.0.0.1:3000/x"},
      {"http://localhost:03000/", "http://localhost:3000/"},
      // Other schemes, ports, hosts.
      {"http://tavelorn.app/", nullptr},
      {"https://tavelorn.app:8443/", nullptr},
      {"https://tavelorn.app:99999/", nullptr},
      {"https://tavelorn.app:-1/", nullptr},
      {"https://tavelorn.app:/", "https://tavelorn.app/"},
      {"http://localhost:3001/", nullptr},
      {"http://localhost/", nullptr},
      {"https://localhost:3000/", nullptr},
      {"https://127.0.0.1:3000/", nullptr},
      {"http://[::1]:3000/", nullptr},
      {"http://0.0.0.0:3000/", nullptr},
      {"ws://localhost:3000/", nullptr},
      {"ftp://tavelorn.app/", nullptr},
      {"file:///etc/passwd", nullptr},
      // Hosts that only look like the service.
      {"https://tavelorn.app.evil.tld/", nullptr},
      {"https://evil-tavelorn.app/", nullptr},
      {"https://tavelorn.app.:443/", nullptr},
      {"https://tavelorn.app@evil.tld/", nullptr},
      {"https://tavelorn.app:443@evil.tld/", nullptr},
      {"https://evil.tld@tavelorn.app/", nullptr},
      {"https://evil.tld\\@tavelorn.app/", nullptr},
      {"https://evil.tld%2F@tavelorn.app/", nullptr},
      {"https://tavelorn%2Eapp/", nullptr},
      {"https://%74avelorn.app/", nullptr},
      {"https://tavelorn.app%00.evil.tld/", nullptr},
      {"https://tavelorn.\xD0\xB0pp/", nullptr},  // a Cyrillic "a"
      {"http://127.0.0.1.:3000/", "http://127.0.0.1:3000/"},
      {"http://127.0.0.256:3000/", nullptr},
      {"http://1.2.3.4.5:3000/", nullptr},
      // Not absolute URLs in their plain form.
      {"", nullptr},
      {"tavelorn.app", nullptr},
      {"//tavelorn.app/", nullptr},
      {"https:tavelorn.app/", nullptr},
      {"https:/tavelorn.app/", nullptr},
      {"https:///tavelorn.app/", nullptr},
      {"https://tavelorn.app /", nullptr},
      {" https://tavelorn.app/", nullptr},
      {"https://tavelorn.app/\n", nullptr},
      {"https://tave\tlorn.app/", nullptr},
      {"https://[tavelorn.app]/", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    const FetchUrlCheck check = resolve_fetch_url(authority(), "plugin:http|fetch", c.url);
    const std::optional<std::string> refusal = check_fetch_url(authority(), "plugin:http|fetch", c.url);
    if (c.sent) {
      EXPECT_TRUE(check.allowed);
      EXPECT_EQ(check.url, c.sent);
      EXPECT_EQ(refusal, std::nullopt);
      // What is sent is checked again to the same address.
      EXPECT_EQ(resolve_fetch_url(authority(), "plugin:http|fetch", check.url).url, check.url);
    } else {
      EXPECT_FALSE(check.allowed);
      EXPECT_EQ(check.url, "");
      EXPECT_EQ(check.refusal, std::string("url not allowed on the configured scope: ") + c.url);
      EXPECT_EQ(refusal, check.refusal);
    }
  }
}

TEST(FetchScope, ComesFromTheCommandsGrantsAndTheDeniedPatternsWin) {
  // A command without a scope reaches nothing.
  EXPECT_TRUE(check_fetch_url(authority(), "plugin:window|close", "https://tavelorn.app/").has_value());
  EXPECT_EQ(check_fetch_url(authority(), "plugin:http|fetch_send", "https://tavelorn.app/"), std::nullopt);

  PermissionAuthority narrowed = authority();
  narrowed.global_scopes["http"].deny.push_back(Json{{"url", "https://tavelorn.app/admin/*"}});
  EXPECT_EQ(check_fetch_url(narrowed, "plugin:http|fetch", "https://tavelorn.app/api"), std::nullopt);
  EXPECT_TRUE(check_fetch_url(narrowed, "plugin:http|fetch", "https://tavelorn.app/admin/users").has_value());
  EXPECT_TRUE(check_fetch_url(narrowed, "plugin:http|fetch", "https://tavelorn.app/x/../admin/").has_value());

  // A denied value that is no usable pattern refuses everything.
  PermissionAuthority broken = authority();
  broken.command_scopes.at(1).deny.push_back(Json{{"url", "https://*.tld/*"}});
  EXPECT_TRUE(check_fetch_url(broken, "plugin:http|fetch", "https://tavelorn.app/").has_value());
}

TEST(FetchScope, FollowsTheServiceOriginOfTheBuild) {
  // A build against the loopback service lists it twice; the three patterns stay as given.
  const PermissionAuthority local = build_permission_authority("http://localhost:3000");
  EXPECT_EQ(local.command_scopes.at(1).allow,
            (std::vector<ScopeValue>{Json{{"url", "http://localhost:3000/*"}},
                                     Json{{"url", "http://localhost:3000/*"}},
                                     Json{{"url", "http://127.0.0.1:3000/*"}}}));
  EXPECT_EQ(check_fetch_url(local, "plugin:http|fetch", "http://localhost:3000/api"), std::nullopt);
  EXPECT_TRUE(check_fetch_url(local, "plugin:http|fetch", "https://tavelorn.app/").has_value());

  const PermissionAuthority staging = build_permission_authority("https://staging.tavelorn.app:8443");
  EXPECT_EQ(check_fetch_url(staging, "plugin:http|fetch", "https://staging.tavelorn.app:8443/x"),
            std::nullopt);
  EXPECT_TRUE(check_fetch_url(staging, "plugin:http|fetch", "https://staging.tavelorn.app/x").has_value());

  for (const char* origin : {"", "tavelorn.app", "https://tavelorn.app/", "https://tavelorn.app/api",
                             "https://user@tavelorn.app", "ftp://tavelorn.app", "https://tavelorn.app?x"}) {
    EXPECT_THROW(build_permission_authority(origin), std::invalid_argument) << origin;
  }
}

// ---- In the application context -------------------------------------------------------------

TEST(ApplicationContextPermissions, AreBuiltForTheDeploymentsServiceOrigin) {
  static constexpr std::array<Displacement, 1> kOneSlot{{{0, 0}}};
  static constexpr std::array<std::uint8_t, 1> kBytes{0};
  static constexpr std::array<StoredAsset, 1> kAssets{{{"/index.html", kBytes}}};
  const EmbeddedAssetTables tables{
      .asset_map = {.hash_key = 1, .displacements = kOneSlot},
      .assets = kAssets,
      .script_hashes = {},
      .page_map = {},
      .pages = {},
  };
  const ApplicationContext context = build_application_context(tables);
  const PermissionAuthority& permissions = context.permissions;
  EXPECT_EQ(permissions.catalogue.size(), 18u);
  EXPECT_EQ(permissions.allowed_commands.size(), 124u);
  ASSERT_EQ(permissions.command_scopes.size(), 5u);
  EXPECT_EQ(permissions.command_scopes.at(1).allow.front(),
            (Json{{"url", deployment().service_origin + "/*"}}));
  EXPECT_EQ(check_fetch_url(permissions, "plugin:http|fetch", deployment().service_origin + "/api"),
            std::nullopt);
}

}  // namespace
}  // namespace tavelorn::config
