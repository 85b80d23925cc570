/*
 * Compares two ways of turning values into JSON text: writing records directly, and building a
 * Json tree that is then dumped. The sample records mix text, optional, number, flag and list
 * fields, and their describe_record overloads name those fields. Further tests check Base64 output
 * and event payloads whose binary members become Base64 text.
 */
#include "common/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelorn::sample_text {

struct Entry {
  std::string relative;
  std::string name;
  std::string kind;
  std::optional<std::string> language;
  std::uint64_t size = 0;
  std::int32_t code = 0;
  bool hidden = false;
};
// The pointer is never read; its type alone selects the description that belongs to the record.
constexpr auto describe_record(const Entry*) {
  using R = Entry;
  return common::record("Entry", common::field("relative", &R::relative), common::field("name", &R::name),
                        common::field("kind", &R::kind), common::field("language", &R::language),
                        common::field("size", &R::size), common::field("code", &R::code),
                        common::field("hidden", &R::hidden));
}

struct Listing {
  std::vector<Entry> entries;
  std::optional<std::vector<std::string>> notes;
};
constexpr auto describe_record(const Listing*) {
  using R = Listing;
  return common::record("Listing", common::field("entries", &R::entries), common::field("notes", &R::notes));
}

}  // namespace tavelorn::sample_text

namespace tavelorn::common {
namespace {

using sample_text::Entry;
using sample_text::Listing;

std::string tree_text(const Json& value) {
  // Indent -1 gives compact text, false leaves non-ASCII characters unescaped, and replace puts
  // U+FFFD for invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonText, WritesRecordsExactlyAsTheirTreeIsWritten) {
  const std::string names[] = {
      "main.py",
      "",
      "quote \" and back\\slash",
      "controls \b\f\n\r\t \x01\x1f \x7f",
      "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80",
      "bad \xFF byte",
      "cut \xE2\x82",
      "overlong \xC0\xAF and surrogate \xED\xA0\x80",
      std::string("nul \0 inside", 12),
  };
  Listing listing;
  std::int32_t code = -7;
  for (const std::string& name : names) {
    // The empty name has no language, so null and text are both covered; size is the largest
    // 64-bit value, and code runs -7, 21, -63 and so on to cover both signs.
    listing.entries.push_back(Entry{"a/" + name, name, "file",
                                    name.empty() ? std::nullopt : std::optional(name),
                                    18446744073709551615ull, code, name.size() % 2 == 0});
    code *= -3;
  }
  for (const std::string& name : names) {
    const Entry one{name, name, "folder", std::nullopt, 0, 0, false};
    EXPECT_EQ(write_json_text(one), tree_text(write_value(one))) << name;
  }
  EXPECT_EQ(write_json_text(listing), tree_text(write_value(listing)));
  // notes was null in the comparison above; now it is a list with an invalid byte, so replacement
  // is checked there too.
  listing.notes = std::vector<std::string>{"x", "\xFE"};
  EXPECT_EQ(write_json_text(listing), tree_text(write_value(listing)));
  EXPECT_EQ(write_json_text(std::vector<Entry>{}), "[]");
}

TEST(JsonText, Base64FollowsTheStandardAlphabetAndPadding) {
  // One to six bytes cover each padding length; FB FF 00 splits into 62, 63, 60, 0 and so reaches
  // + and /.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string out = "x";
    append_base64(out, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(out, "x" + text) << text;
  }
}

TEST(JsonText, EventPayloadsCarryTheirBinaryMembersAsBase64) {
  struct Case {
    std::string what;
    Json payload;
    std::string text;
    // Names of the binary members, joined by commas in the order they are written; empty when
    // there are none.
    std::string byte_keys;
  };
  const Case cases[] = {
      {"terminal output", Json{{"sessionId", "s"}, {"data", Json::binary({0, 255, 7})}},
       R"({"sessionId":"s","data":"AP8H"})", "data"},
      {"two binary members", Json{{"a", Json::binary({})}, {"n", 1}, {"b", Json::binary({1})}},
       R"({"a":"","n":1,"b":"AQ=="})", "a,b"},
      {"no binary member", Json{{"line", "h\xC3\xA9llo"}, {"list", {1, nullptr}}},
       R"({"line":"héllo","list":[1,null]})", ""},
      {"not an object", Json::array({1, "two"}), R"([1,"two"])", ""},
      {"null", Json(nullptr), "null", ""},
  };
  for (const Case& c : cases) {
    std::string byte_keys;
    EXPECT_EQ(write_event_payload(c.payload, byte_keys), c.text) << c.what;
    EXPECT_EQ(byte_keys, c.byte_keys) << c.what;
  }
}

}  // namespace
}  // namespace tavelorn::common
