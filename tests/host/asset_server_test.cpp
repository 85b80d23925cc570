/*
 * Checks how request paths turn into asset keys, how serve_asset picks a file with its type and
 * script hashes, and how complete_policy adds hashes to a policy text. Tests that need the fixture
 * site share one provider and compare it with the source files under kSite, so the tables and that
 * folder must describe the same files. The last test takes one stored stream out of that provider,
 * damages copies of it and serves them from tables of its own.
 */
#include "host/asset_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config/embedded_assets.hpp"
#include "support/files.hpp"

namespace tavelorn::config {
const EmbeddedAssetTables& fixture_site_tables();
}

namespace tavelorn::host {
namespace {

using config::EmbeddedAssetProvider;
using config::PolicyHash;
using testing::read_bytes;
using testing::sha256_source;

const std::filesystem::path kSite = TAVELORN_FIXTURE_SITE;

const EmbeddedAssetProvider& provider() {
  static const EmbeddedAssetProvider instance(config::fixture_site_tables());
  return instance;
}

// An escape is decoded, so %2D gives a hyphen, and a byte that is not valid UTF-8 becomes U+FFFD:
// %FF turns into EF BF BD. Runs of slashes shrink to one and a closing slash is dropped, but dot
// segments stay in the key as ordinary text.
TEST(AssetKey, NormalisesTheRequestPath) {
  const struct {
    std::string_view path;
    std::string_view key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/assets/app%2Djs", "/assets/app-js"},
      {"/a%20b", "/a b"},
      {"/a//b", "/a/b"},
      {"/%E2%82%AC", "/\xE2\x82\xAC"},
      {"/%FF.js", "/\xEF\xBF\xBD.js"},
      {"/../x", "/../x"},
      {"/./x", "/./x"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_path(c.path), c.key) << c.path;
}

// A path without an entry of its own can match with an addition: /about finds /about.html and
// /docs finds /docs/index.html. Each row also compares the body with the file on disk, so a right
// key with wrong bytes still fails.
TEST(ServeAsset, FindsFilesThroughTheFallbacks) {
  const struct {
    std::string_view path;
    std::string_view key;
    std::string_view type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app-Ab_9-xyz.js", "/assets/app-Ab_9-xyz.js", "text/javascript"},
      {"/assets/app-Ab_9-xyz.js/", "/assets/app-Ab_9-xyz.js", "text/javascript"},
      {"/assets/app%2DAb_9-xyz.js", "/assets/app-Ab_9-xyz.js", "text/javascript"},
      {"/assets/a%20b.js", "/assets/a b.js", "text/javascript"},
      {"/assets/worker-Zz.mjs", "/assets/worker-Zz.mjs", "text/javascript"},
      {"/assets/style-Q1.css", "/assets/style-Q1.css", "text/css"},
      {"/assets/font-T1.ttf", "/assets/font-T1.ttf", "application/font-sfnt"},
      {"/assets/logo.dat", "/assets/logo.dat", "image/png"},  // content wins over the extension
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      // Names that are not in the table end at the page, served as a page.
      {"/no/such", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/INDEX.html", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(provider(), c.path);
    // Must be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    // The leading slash has to go before joining, since joining a path with an absolute one drops
    // kSite and would read from the file system root.
    EXPECT_EQ(served->body, read_bytes(kSite / std::string(c.key).substr(1))) << c.path;
  }
}

TEST(ServeAsset, AddsScriptHashesToPagesOnly) {
  const std::vector<PolicyHash> scripts = provider().policy_hashes("/index.html");
  for (const std::string_view path : {"/", "/about", "/docs/", "/no/such"}) {
    EXPECT_EQ(serve_asset(provider(), path)->policy_hashes, scripts) << path;
  }
  for (const std::string_view path :
       {"/assets/app-Ab_9-xyz.js", "/assets/style-Q1.css", "/assets/font-T1.ttf"}) {
    EXPECT_THAT(serve_asset(provider(), path)->policy_hashes, ::testing::IsEmpty()) << path;
  }
}

// In ASCII the underscore is 0x5F, between Z (0x5A) and a (0x61). ASSETS/_UNDER.JS therefore comes
// after ASSETS/WORKER-ZZ.MJS, while _under.js as spelled would come before a b.js.
TEST(PolicyHashes, ListEveryScriptInUpperCaseKeyOrder) {
  // Upper-cased, "_" sorts after the letters; the raw bytes would put it first.
  const char* ordered[] = {"assets/a b.js", "assets/app-Ab_9-xyz.js", "assets/worker-Zz.mjs",
                           "assets/_under.js"};
  std::vector<std::string> sources;
  for (const char* file : ordered) sources.push_back(sha256_source(read_bytes(kSite / file)));
  std::vector<PolicyHash> expected;
  for (const std::string& source : sources) expected.push_back({PolicyHash::Kind::script, source});
  EXPECT_EQ(provider().policy_hashes("/index.html"), expected);
  EXPECT_EQ(provider().policy_hashes("/about.html"), expected);
  EXPECT_EQ(provider().policy_hashes("/not/a/page"), expected);
}

TEST(StoredEntries, HoldEveryFileCompressed) {
  std::size_t files = 0;
  // The iterator also yields folders, so only regular files add one. Equal counts catch a file
  // left out of the tables, which the loop over the entries could not notice.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSite))
    files += entry.is_regular_file();
  const auto entries = provider().stored_entries();
  ASSERT_EQ(entries.size(), files);
  for (const auto& entry : entries) {
    const auto plain = read_bytes(kSite / std::string(entry.key).substr(1));
    EXPECT_NE(std::vector<std::uint8_t>(entry.stored.begin(), entry.stored.end()), plain) << entry.key;
    EXPECT_EQ(config::decode_brotli(entry.stored), plain) << entry.key;
  }
}

// Without hashes the policy comes back unchanged. In the third row script-src is missing, and
// adding it makes browsers stop applying default-src to scripts, so 'self' and x: are copied in
// front of the hash. In the last row there is no default-src to copy from, so the new directive
// holds the hash alone.
TEST(CompletePolicy, AddsHashesToTheirDirectives) {
  const PolicyHash script{PolicyHash::Kind::script, "'sha256-A'"};
  const PolicyHash style{PolicyHash::Kind::style, "'sha256-B'"};
  const struct {
    std::string_view policy;
    std::vector<PolicyHash> hashes;
    std::string_view expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self' x:; style-src 'self'",
       {script, style},
       "default-src 'self'; script-src 'self' x: 'sha256-A'; style-src 'self' 'sha256-B'"},
      {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
      // A directive the policy lacks falls back to default-src: keep what that allowed.
      {"default-src 'self' x:; img-src data:",
       {script},
       "default-src 'self' x:; img-src data:; script-src 'self' x: 'sha256-A'"},
      {"img-src data:", {style}, "img-src data:; style-src 'sha256-B'"},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_policy(c.policy, c.hashes), c.expected) << c.policy;
}

TEST(FetchAsset, DamagedStreamsYieldNothing) {
  const auto stored = provider().stored_entries();
  const auto page =
      std::find_if(stored.begin(), stored.end(), [](const auto& e) { return e.key == "/index.html"; });
  ASSERT_NE(page, stored.end());
  const std::vector<std::uint8_t> whole(page->stored.begin(), page->stored.end());
  const std::vector<std::uint8_t> truncated(whole.begin(), whole.end() - 3);
  // A complete stream followed by one extra zero byte: decoding has to account for the whole
  // input, not just stop where the stream ends.
  const std::vector<std::uint8_t> trailing = [&] {
    auto bytes = whole;
    bytes.push_back(0);
    return bytes;
  }();
  const std::vector<std::uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12};

  for (const auto* stream : {&truncated, &trailing, &garbage, &whole}) {
    // A one-entry table: every key lands in its only slot, so only the key comparison decides.
    static const config::Displacement one_pair[] = {{0, 0}};
    const config::StoredAsset entry[] = {{"/index.html", *stream}};
    const config::EmbeddedAssetProvider single({{7, one_pair}, entry, {}, {}, {}});
    const bool intact = stream == &whole;
    EXPECT_EQ(single.fetch_asset("/index.html").has_value(), intact);
    EXPECT_FALSE(single.fetch_asset("/index.htm").has_value());
    // The path / maps to /index.html, which is also the last fallback, so when that entry cannot
    // be decoded there is nothing else to serve.
    EXPECT_EQ(serve_asset(single, "/").has_value(), intact);
  }
}

}  // namespace
}  // namespace tavelorn::host
