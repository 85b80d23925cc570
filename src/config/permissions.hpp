#pragma once

// The permission catalogue of the host's bridges, the grants of the main window, and the two
// checks made from them: whether a page may call a command, and whether the HTTP fetch bridge may
// send a request to an address. All of it is built once at start-up and only read afterwards, so
// any thread may read it without a lock.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelorn::config {

// The web-view host of this program is called "webhost"; the app bridge's command that reports
// the host's own version bears that name. Its permissions follow by the family rule
// ("allow-webhost-version", "deny-webhost-version"), its key is "plugin:app|webhost_version".
inline constexpr std::string_view kHostVersionCommand = "webhost_version";

// Maps ordered by byte-wise comparison of their text keys, with lookups by string_view.
template <typename Value>
using TextMap = std::map<std::string, Value, std::less<>>;

using ScopeValue = nlohmann::ordered_json;

// Values a command may work with (allowed) and values it must refuse (denied).
struct ScopeEntry {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;

  friend bool operator==(const ScopeEntry&, const ScopeEntry&) = default;
};

// One permission: the commands it allows or denies. Every permission of the catalogue allows or
// denies exactly one command; the optional fields are part of the record but never set here.
struct Permission {
  std::string identifier;  // kebab case, e.g. "allow-set-size"
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;
  std::optional<ScopeEntry> scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;  // positive when present
};

// A named list of permissions. A member without a colon names a permission of the same manifest;
// "bridge-key:identifier" names an entry of another manifest ("core:path:default").
struct PermissionSet {
  std::string identifier;
  std::string description;  // empty (not absent) throughout the catalogue
  std::vector<std::string> permissions;
};

// Everything one bridge can be granted.
struct PermissionManifest {
  std::optional<PermissionSet> default_set;  // identifier "default"
  std::optional<nlohmann::ordered_json> global_scope_schema;
  TextMap<Permission> permissions;         // by identifier
  TextMap<PermissionSet> permission_sets;  // sets other than the default set
};

// One manifest per bridge key: "core", "core:app" … "core:window", then the registered bridges.
using PermissionCatalogue = TextMap<PermissionManifest>;

// The catalogue as the program defines it: 18 manifests.
PermissionCatalogue build_permission_catalogue();

// The manifest's default set for "default", else its permission set of that identifier; nothing
// when the manifest has neither.
const PermissionSet* find_permission_set(const PermissionManifest& manifest, std::string_view identifier);

// A glob over window or web-view labels: "*" any run of characters, "?" one character, "[…]" one
// of a class ("[!…]" none of it, "a-z" a range). Compared per character, case-sensitively; a
// pattern without wildcards matches only the identical label.
class LabelPattern {
 public:
  // Throws std::invalid_argument when the pattern does not compile (an unterminated class).
  explicit LabelPattern(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

  friend bool operator==(const LabelPattern& a, const LabelPattern& b) { return a.text_ == b.text_; }

 private:
  struct Token {
    enum class Kind { literal, any_one, any_run, one_of, none_of } kind;
    std::u32string chars;        // literal: its one character; a class: the characters it lists
    std::u32string range_pairs;  // a class: first and last character of each range it lists
  };
  std::string text_;
  std::vector<Token> tokens_;
};

// Permission to call one command. Every grant of this program is for pages the host serves from
// the embedded assets (local pages); pages from anywhere else hold no grant.
struct Grant {
  std::vector<LabelPattern> windows;   // labels of the windows that may call
  std::vector<LabelPattern> webviews;  // labels of the web views that may call
  std::optional<std::uint64_t> scope_id;

  friend bool operator==(const Grant&, const Grant&) = default;
};

// Command key → grants, e.g. "plugin:window|close".
using GrantMap = TextMap<std::vector<Grant>>;

// Decides every bridge call of the interface.
struct PermissionAuthority {
  PermissionCatalogue catalogue;
  GrantMap allowed_commands;
  GrantMap denied_commands;
  std::map<std::uint64_t, ScopeEntry> command_scopes;  // by scope id, from 1
  TextMap<ScopeEntry> global_scopes;                   // by bridge name ("http")
  // Whether the program's own commands are looked up in the grants too. Off: they are open.
  bool app_permissions = false;
};

// The catalogue and the main window's grants. The HTTP fetch bridge's commands may reach
// `service_origin` (scheme://host[:port], no path) and the loopback service on port 3000.
// Throws std::invalid_argument when the origin is not of that form.
PermissionAuthority build_permission_authority(std::string_view service_origin);

// "plugin:" + bridge name + "|" + command; a core bridge's name drops its "core:" prefix.
std::string command_key(std::string_view manifest_key, std::string_view command);

// The text with which a refused call fails in the page.
std::string refusal_text(std::string_view name);

// Whether the page may call `name`: nothing when the call may go on, else the refusal text.
// A bridge command (a name beginning "plugin:") needs a grant for the calling window. Every grant
// is for local pages, and the program's own commands (every other name) are meant for the embedded
// interface alone, so a page that is not local may call nothing at all. The host gives each window
// one web view with the window's label, so web-view patterns are matched against that label too.
std::optional<std::string> check_command_access(const PermissionAuthority& authority, std::string_view name,
                                                std::string_view window_label, bool from_local_page);

// Every grant under a command key, or null when the key has none.
const std::vector<Grant>* grants_for(const PermissionAuthority& authority, std::string_view key);

// The grants under `key` that a call from `window_label` on a local or other page matches.
std::vector<const Grant*> matching_grants(const PermissionAuthority& authority, std::string_view key,
                                          std::string_view window_label, bool from_local_page);

// The scope values a bridge command works under: the command scopes its grants name, then the
// global scope of its bridge.
ScopeEntry command_scope_values(const PermissionAuthority& authority, std::string_view key);

// The decision on one fetch address.
struct FetchUrlCheck {
  bool allowed = false;
  // Allowed: the address in its normalised form (lower-case scheme and host, default port left
  // out, dot segments resolved, path "/" when empty, unsafe characters percent-encoded). This is
  // the address that was checked, and the one the request must be sent to.
  std::string url;
  // Refused: "url not allowed on the configured scope: " + the address as given.
  std::string refusal;
};

// Checks the address of a fetch through `command_key` ("plugin:http|fetch") against the URL
// patterns of its scope: allowed when no denied pattern and at least one allowed pattern match.
// A pattern matches when scheme, host and port are equal (default ports made explicit) and its
// path, where "*" stands for any run of characters, matches the path; query and fragment do not
// count. Only absolute http and https addresses with a plain host are accepted: userinfo,
// percent-encoded or non-ASCII hosts, backslashes, spaces and control characters are refused.
FetchUrlCheck resolve_fetch_url(const PermissionAuthority& authority, std::string_view command_key,
                                std::string_view url);

// The same decision as resolve_fetch_url: nothing when allowed, else the refusal text. A caller
// that sends the request itself must send resolve_fetch_url's normalised address.
std::optional<std::string> check_fetch_url(const PermissionAuthority& authority, std::string_view command_key,
                                           std::string_view url);

}  // namespace tavelorn::config
