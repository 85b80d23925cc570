#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"

namespace tavelorn::host {

struct ServedAsset {
  std::string key;  // the key that was found, after the fallbacks
  config::Bytes body;
  std::string content_type;
  // Policy sources to add to the page policy: the page's hashes for .html answers, else none.
  std::vector<config::PolicyHash> policy_hashes;
};

// The table key for the path of a request on the asset origin: one trailing "/" dropped,
// percent-decoded (invalid UTF-8 replaced), empty meaning "index.html", rooted at "/".
std::string asset_key_for_path(std::string_view request_path);

// What the asset origin answers for a request path: the key itself, then the key with ".html",
// then with "/index.html", then the page "/index.html". Nothing only when the page is missing too.
std::optional<ServedAsset> serve_asset(const config::AssetProvider& provider, std::string_view request_path);

// The content type for a served file: a recognised binary signature wins, else the key's extension.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> content);

// The policy with each hash added to the sources of "script-src" or "style-src". A directive the
// policy lacks is created from the sources of "default-src", so that nothing it allowed is lost.
std::string complete_policy(std::string_view policy, std::span<const config::PolicyHash> hashes);

}  // namespace tavelorn::host
