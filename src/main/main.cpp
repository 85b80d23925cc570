#include <cstdio>
#include <cstdlib>

#include "config/app_assets.hpp"
#include "config/embedded_assets.hpp"

int main() {
  using namespace tavelorn::config;
  const EmbeddedAssetProvider provider(app_asset_tables());
  std::size_t stored_bytes = 0;
  const auto entries = provider.stored_entries();
  for (const StoredAsset& entry : entries) stored_bytes += entry.stored.size();
  if (!provider.fetch_asset("/index.html")) {
    std::fputs("failed to start Tavelorn: the embedded interface has no page\n", stderr);
    return 101;
  }
  std::printf("tavelorn: asset table built: %zu files, %zu bytes stored\n", entries.size(), stored_bytes);
  return EXIT_SUCCESS;
}
