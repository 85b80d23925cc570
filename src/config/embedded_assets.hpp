#pragma once

#include <span>

#include "config/assets.hpp"
#include "config/static_map.hpp"

namespace tavelorn::config {

struct PagePolicyHashes {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

// The tables the asset embedder generates: every one a view of static data.
struct EmbeddedAssetTables {
  StaticMapShape asset_map;
  std::span<const StoredAsset> assets;        // in the order the map assigns
  std::span<const PolicyHash> script_hashes;  // ordered by upper-cased key
  StaticMapShape page_map;
  std::span<const PagePolicyHashes> pages;
};

class EmbeddedAssetProvider final : public AssetProvider {
 public:
  explicit EmbeddedAssetProvider(const EmbeddedAssetTables& tables) : tables_(tables) {}

  void prepare(host::Application&) override {}
  std::optional<Bytes> fetch_asset(std::string_view key) const override;
  std::vector<StoredAsset> stored_entries() const override;
  std::vector<PolicyHash> policy_hashes(std::string_view page_key) const override;

 private:
  EmbeddedAssetTables tables_;
};

// Decodes one brotli stream; nothing when the stream is damaged or truncated.
std::optional<Bytes> decode_brotli(std::span<const std::uint8_t> stored);

}  // namespace tavelorn::config
