#include "common/text.hpp"

#include <gtest/gtest.h>

namespace tavelorn::common {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
  const Case cases[] = {
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%2d%2D", "--"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%00x", std::string_view("\0x", 2)},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const std::string_view fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "ascii"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", fffd},
      {"\xC3(", "\xEF\xBF\xBD("},
      {"\xE2\x82", fffd},                                                        // truncated at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                                            // truncated before ASCII
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf8_lossy(c.input), c.expected);
    // Well-formed exactly when the lossy reading changes nothing.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Utf8Decode, GivesEachCharacterItsCodePointOrTheInvalidPrefix) {
  const struct {
    std::string_view bytes;
    char32_t value;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80!", U'\U0001F600', 4, true},
      {"\xFF", U'\uFFFD', 1, false},
      {"\xE2\x82", U'\uFFFD', 2, false},      // truncated: the whole rest is one invalid prefix
      {"\xE2\x82x", U'\uFFFD', 2, false},     // a continuation missing before ASCII
      {"\xC0\xAF", U'\uFFFD', 1, false},      // overlong lead
      {"\xED\xA0\x80", U'\uFFFD', 1, false},  // surrogate: the second byte is out of range
      {"\xF4\x90\x80\x80", U'\uFFFD', 1, false},
  };
  for (const auto& c : cases) {
    const Utf8Char decoded = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(decoded.value, c.value) << c.bytes;
    EXPECT_EQ(decoded.length, c.length) << c.bytes;
    EXPECT_EQ(decoded.valid, c.valid) << c.bytes;
  }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(to_ascii_lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
  EXPECT_EQ(to_ascii_upper("content-type \xC3\xA9"), "CONTENT-TYPE \xC3\xA9");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string_view input;
    std::string_view both;
    std::string_view start;
  } cases[] = {
      {"\xC2\xA0Python 3.12.1\xE2\x80\xA8", "Python 3.12.1", "Python 3.12.1\xE2\x80\xA8"},
      {" \t\v\f\r\n\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE3\x80\x80", "", ""},
      {"x\xFF ", "x\xFF", "x\xFF "},  // a byte that is no character is not white space
      {"\xE2\x80\x8B"
       "zero width\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "zero width\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "zero width\xE2\x80\x8B"},  // not White_Space
      // Bytes that do not form a character stop the trim as one character: an overlong space, a
      // sequence cut short at either end.
      {" \xC0\xA0 ", "\xC0\xA0", "\xC0\xA0 "},
      {"\xE3\x80 a", "\xE3\x80 a", "\xE3\x80 a"},
      {"a \xE3\x80", "a \xE3\x80", "a \xE3\x80"},
      {"\xE3\x80\x80\x80 ", "\x80", "\x80 "},  // a stray continuation byte after U+3000
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.both) << c.input;
    EXPECT_EQ(trim_white_space_start(c.input), c.start) << c.input;
  }
}

}  // namespace
}  // namespace tavelorn::common
