#include "config/application_context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tavelorn::config {
namespace {

// A one-entry table: with a single slot every key lands on entry 0, so no hash search is needed.
constexpr std::array<Displacement, 1> kOneSlot{{{0, 0}}};
constexpr std::array<std::uint8_t, 3> kStoredBytes{1, 2, 3};
constexpr std::array<StoredAsset, 1> kAssets{{{"/index.html", kStoredBytes}}};
constexpr std::array<PolicyHash, 1> kScriptHashes{{{PolicyHash::Kind::script, "'sha256-test'"}}};

constexpr EmbeddedAssetTables kTables{
    .asset_map = {.hash_key = 7, .displacements = kOneSlot},
    .assets = kAssets,
    .script_hashes = kScriptHashes,
    .page_map = {},
    .pages = {},
};

class BuiltContext : public ::testing::Test {
 protected:
  const ApplicationContext context = build_application_context(kTables);
};

TEST_F(BuiltContext, IdentityAndPackageInformationAgree) {
  const Configuration& config = context.config;
  EXPECT_EQ(config.product_name, "Tavelorn");
  EXPECT_EQ(config.version, "5.30.1");
  EXPECT_EQ(config.identifier, "io.tavelorn.desktop");

  const PackageInformation& package = context.package_info;
  EXPECT_EQ(package.name, config.product_name);
  EXPECT_EQ(package.version, (SemVer{5, 30, 1, "", ""})) << "no pre-release and no build part";
  EXPECT_EQ(parse_semver(config.version), package.version);
  EXPECT_TRUE(package.authors.empty());
  EXPECT_EQ(package.description, "Tavelorn offline desktop app");
  EXPECT_EQ(package.crate_name, "tavelorn-desktop");
}

TEST_F(BuiltContext, TheOnlyWindowStartsHiddenFramelessAndFixedInSize) {
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& main = context.config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tavelorn");

  // The main-window command shows the window and makes it resizable once the page is ready.
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations) << "the interface draws its own title bar";
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.center);

  EXPECT_EQ(main.width, 1024);
  EXPECT_EQ(main.height, 683);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_FALSE(main.max_height.has_value());

  EXPECT_EQ(main.background_color, (Rgba{0x07, 0x11, 0x1F, 0xFF})) << "shown before the page paints";
  EXPECT_TRUE(main.drag_drop_enabled);
}

TEST_F(BuiltContext, CarriesBothPagePoliciesForThisDeployment) {
  const std::string service = deployment().service_origin;
  // Test builds point the service at the loopback origin; it is then listed once.
  const std::string connect_tail =
      service == "http://localhost:3000" ? service : service + " http://localhost:3000";

  const SecurityConfig& security = context.config.security;
  EXPECT_EQ(
      security.csp,
      "default-src 'self' tavelorn://localhost; script-src 'self' tavelorn://localhost; "
      "style-src 'self' 'unsafe-inline' tavelorn://localhost; img-src 'self' data: tavelorn://localhost; "
      "connect-src 'self' tavelorn://localhost " +
          connect_tail + "; worker-src 'self' blob:");
  EXPECT_EQ(security.dev_csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self' ws://localhost:5183 " +
                connect_tail + "; worker-src 'self' blob:");
}

TEST_F(BuiltContext, UpdaterSettingsAreTheOnlyBridgeSettingsInKeyOrder) {
  const Deployment& d = deployment();
  const nlohmann::ordered_json expected_pubkey = d.updater_pubkey;
  EXPECT_EQ(context.config.plugins.dump(),
            R"({"updater":{"endpoints":[")" + d.service_origin +
                R"(/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"],"pubkey":)" +
                expected_pubkey.dump() + R"(,"windows":{"installMode":"passive"}}})");
}

TEST_F(BuiltContext, RefersToTheDefaultIconAndTheGivenAssetTables) {
  EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon().rgba.data())
      << "the pixels are referred to, not copied";
  EXPECT_EQ(context.default_window_icon.rgba.size(), 1024u);

  ASSERT_NE(context.assets, nullptr);
  const auto entries = context.assets->stored_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, "/index.html");
  EXPECT_EQ(entries[0].stored.data(), kStoredBytes.data());
  EXPECT_EQ(context.assets->policy_hashes("/index.html"),
            std::vector<PolicyHash>(kScriptHashes.begin(), kScriptHashes.end()));

  EXPECT_EQ(context.development, deployment().development);
}

TEST(BuildApplicationContext, AcceptsEmptyAssetTables) {
  const ApplicationContext context = build_application_context(EmbeddedAssetTables{});
  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->stored_entries().empty());
  EXPECT_EQ(context.assets->fetch_asset("/index.html"), std::nullopt);
}

TEST(PagePolicy, ListsTheLoopbackServiceOnceWhenItIsTheServiceOrigin) {
  struct Case {
    std::string_view service;
    bool development;
    std::string_view expected;
  };
  const Case cases[] = {
      {"https://tavelorn.app", false,
       "default-src 'self' tavelorn://localhost; script-src 'self' tavelorn://localhost; "
       "style-src 'self' 'unsafe-inline' tavelorn://localhost; img-src 'self' data: tavelorn://localhost; "
       "connect-src 'self' tavelorn://localhost https://tavelorn.app http://localhost:3000; "
       "worker-src 'self' blob:"},
      {"https://tavelorn.app", true,
       "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data:; connect-src 'self' ws://localhost:5183 https://tavelorn.app "
       "http://localhost:3000; worker-src 'self' blob:"},
      {"http://localhost:3000", false,
       "default-src 'self' tavelorn://localhost; script-src 'self' tavelorn://localhost; "
       "style-src 'self' 'unsafe-inline' tavelorn://localhost; img-src 'self' data: tavelorn://localhost; "
       "connect-src 'self' tavelorn://localhost http://localhost:3000; worker-src 'self' blob:"},
      {"http://localhost:3000", true,
       "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data:; connect-src 'self' ws://localhost:5183 http://localhost:3000; "
       "worker-src 'self' blob:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_policy(c.service, c.development), c.expected)
        << c.service << (c.development ? " (development)" : " (release)");
  }
}

TEST(ParseSemver, FollowsTheSemanticVersioningGrammar) {
  struct Valid {
    std::string_view text;
    SemVer expected;
  };
  const Valid valid[] = {
      {"0.0.0", {0, 0, 0, "", ""}},
      {"5.30.1", {5, 30, 1, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha", {1, 2, 3, "alpha", ""}},
      {"1.2.3-0.3.7", {1, 2, 3, "0.3.7", ""}},
      {"1.2.3-x.7.z.92", {1, 2, 3, "x.7.z.92", ""}},
      {"1.2.3-alpha-1.--", {1, 2, 3, "alpha-1.--", ""}},
      {"1.2.3-0alpha", {1, 2, 3, "0alpha", ""}},  // alphanumeric: a leading zero is allowed
      {"1.2.3+001", {1, 2, 3, "", "001"}},        // build identifiers may have leading zeros
      {"1.2.3+exp.sha.5114f85", {1, 2, 3, "", "exp.sha.5114f85"}},
      {"1.0.0-beta+exp-1.sha", {1, 0, 0, "beta", "exp-1.sha"}},
      {"1.0.0-rc.1+build.1-x", {1, 0, 0, "rc.1", "build.1-x"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const Valid& c : valid) {
    EXPECT_EQ(parse_semver(c.text), std::optional<SemVer>(c.expected)) << c.text;
  }

  const std::string_view invalid[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "1..3",
      ".2.3",
      "1.2.",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "v1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "+1.2.3",
      "-1.2.3",
      "1.2.-3",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-+b",
      "1.2.3-01",
      "1.2.3-a.01",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3+a..b",
      "1.2.3+.a",
      "1.2.3+a+b",
      "1.2.3-a_b",
      "1.2.3-ä",
      "1.2.3-a b",
      "18446744073709551616.0.0",
      "1.99999999999999999999.0",
  };
  for (const std::string_view text : invalid) {
    EXPECT_EQ(parse_semver(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tavelorn::config
