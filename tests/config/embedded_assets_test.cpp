#include "config/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/text.hpp"
#include "config/app_assets.hpp"
#include "support/files.hpp"

namespace tavelorn::config {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::sha256_source;

const fs::path kDist = TAVELORN_WEB_DIST;

// The window size a brotli stream declares in its first bits (RFC 7932, section 9.1).
int declared_window_bits(std::span<const std::uint8_t> stream) {
  if (stream.size() < 2) return -1;
  const unsigned bits = stream[0] | (stream[1] << 8);
  if ((bits & 1) == 0) return 16;
  if (const unsigned n = (bits >> 1) & 7; n != 0) return 17 + static_cast<int>(n);
  const unsigned m = (bits >> 4) & 7;
  if (m == 1) return -1;  // large-window streams are not standard brotli
  return m == 0 ? 17 : 8 + static_cast<int>(m);
}

bool is_script(std::string_view key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

class BuiltInterface : public ::testing::Test {
 protected:
  const EmbeddedAssetProvider provider{app_asset_tables()};
};

TEST_F(BuiltInterface, EveryBuiltFileDecodesByteIdentical) {
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (entry.is_regular_file())
      files["/" + entry.path().lexically_relative(kDist).generic_string()] = entry.path();
  }
  ASSERT_TRUE(files.contains("/index.html"));

  const auto entries = provider.stored_entries();
  ASSERT_EQ(entries.size(), files.size());
  for (const StoredAsset& entry : entries) {
    const auto file = files.find(std::string(entry.key));
    ASSERT_NE(file, files.end()) << "stored but not built: " << entry.key;
    EXPECT_EQ(provider.fetch_asset(entry.key), read_bytes(file->second)) << entry.key;
    EXPECT_EQ(declared_window_bits(entry.stored), 22) << entry.key;
  }
}

TEST_F(BuiltInterface, ScriptHashesAreTheDigestsOfEveryScriptInOrder) {
  std::vector<std::string> scripts;
  for (const StoredAsset& entry : provider.stored_entries()) {
    if (is_script(entry.key)) scripts.emplace_back(entry.key);
  }
  ASSERT_FALSE(scripts.empty());
  std::sort(scripts.begin(), scripts.end(), [](const std::string& a, const std::string& b) {
    return common::to_ascii_upper(a) < common::to_ascii_upper(b);
  });

  const auto hashes = provider.policy_hashes("/index.html");
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(hashes[i].kind, PolicyHash::Kind::script);
    EXPECT_EQ(hashes[i].source.size(), 53u);
    EXPECT_EQ(hashes[i].source, sha256_source(*provider.fetch_asset(scripts[i]))) << scripts[i];
  }
  EXPECT_EQ(provider.policy_hashes("/assets/not-a-page"), hashes);
}

}  // namespace
}  // namespace tavelorn::config
