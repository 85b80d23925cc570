// The main window's grants, resolved from the catalogue, and the access check of every command
// call: which window may call which command, under which scope. Label patterns live here too.

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/text.hpp"
#include "config/permission_urls.hpp"
#include "config/permissions.hpp"

namespace tavelorn::config {
namespace {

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

constexpr std::string_view kBridgeCommandPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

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

// UTF-8 to code points. A byte that does not start a well-formed sequence stands for itself as a
// lone surrogate, which no well-formed text decodes to, so different bytes never compare equal.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const common::Utf8Char c = common::decode_utf8_at(text, i);
    if (c.valid) {
      out.push_back(c.value);
      i += c.length;
    } else {
      out.push_back(0xDC00 | static_cast<unsigned char>(text[i]));
      i += 1;
    }
  }
  return out;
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

std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  std::string key(kBridgeCommandPrefix);
  key += manifest_key;
  key += '|';
  key += command;
  return key;
}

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

}  // namespace tavelorn::config
