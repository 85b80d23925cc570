#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelorn::host {
class Application;
}

namespace tavelorn::config {

using Bytes = std::vector<std::uint8_t>;

// One source for the page policy, e.g. "'sha256-…'" for a script file.
struct PolicyHash {
  enum class Kind : std::uint8_t { script, style };
  Kind kind;
  std::string_view source;

  friend bool operator==(const PolicyHash&, const PolicyHash&) = default;
};

struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// What the host reads the embedded interface through. Implementations are immutable and may be
// called from any thread at once.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  virtual void prepare(host::Application& app) = 0;
  // The file's plain bytes, or nothing for an unknown key or a stream that does not decode.
  virtual std::optional<Bytes> fetch_asset(std::string_view key) const = 0;
  // Every key with its still-compressed bytes, in table order.
  virtual std::vector<StoredAsset> stored_entries() const = 0;
  // The script hashes, then the page's own hashes when the key names a page.
  virtual std::vector<PolicyHash> policy_hashes(std::string_view page_key) const = 0;
};

}  // namespace tavelorn::config
