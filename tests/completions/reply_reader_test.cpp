/*
 * Pins down how a helper's reply line is read: which JSON shapes become a response, and the exact
 * message and position given for the others. Two tables drive two parameterized tests, one
 * comparing the whole parsed response and one the whole error text. The position is part of each
 * message, so a reader that stops one byte earlier or later fails even when it finds the right
 * error.
 */
#include "completions/reply_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavelorn::completions {
namespace {

using Items = std::vector<PythonCompletionItem>;

// A reply line that must be accepted, with the complete response it stands for.
struct ReadCase {
  const char* name;
  std::string line;
  PythonCompletionResponse expected;
};

// Test listings name a case by its name rather than by its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// Each accepted line becomes a test of its own, so one failure does not hide the others.
class ReplyReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReplyReads, AsTheResponseItHolds) {
  const auto read = parse_completion_reply(GetParam().line);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReads,
    ::testing::Values(
        ReadCase{"HelperReply",
                 "{\"engine\": \"jedi\", \"items\": [{\"label\": \"print\", \"insertText\": \"print\", "
                 "\"detail\": \"def print\", \"kind\": \"function\"}]}\n",
                 {"jedi", Items{{"print", "print", "def print", "function"}}}},
        ReadCase{"ErrorReplyDropsItsText",
                 "{\"engine\": \"error\", \"items\": [], \"error\": \"Expecting value\"}\n",
                 {"error", {}}},
        ReadCase{"ItemsBeforeEngine", "{\"items\": [], \"engine\": \"modules\"}", {"modules", {}}},
        ReadCase{
            "CarriageReturnLineFeed", "{\"engine\": \"introspect\", \"items\": []}\r\n", {"introspect", {}}},
        ReadCase{"ArrayForms",
                 "[\"jedi\", [[\"a\", \"b\", \"c\", \"d\"]]]",
                 {"jedi", Items{{"a", "b", "c", "d"}}}},
        ReadCase{"EscapesDecoded",
                 "{\"engine\": \"jedi\", \"items\": [{\"label\": \"caf\\u00e9\", \"insertText\": "
                 "\"\\ud83d\\ude00\", "
                 "\"detail\": \"a\\\"b\\\\c\\/\\n\", \"kind\": \"\"}]}",
                 {"jedi", Items{{"caf\xc3\xa9", "\xf0\x9f\x98\x80", "a\"b\\c/\n", ""}}}},
        ReadCase{
            "UnknownKeysSkippedWhateverTheyHold",
            "{\"x\": [1, -2.5e3, true, null, {\"y\": [\"\\ud800\"]}], \"engine\": \"jedi\", \"items\": "
            "[{\"kind\": \"k\", \"extra\": {}, \"detail\": \"d\", \"insertText\": \"i\", \"label\": \"l\"}]}",
            {"jedi", Items{{"l", "i", "d", "k"}}}},
        ReadCase{"DeepButAllowedNesting",
                 "{\"x\": " + std::string(100, '[') + std::string(100, ']') +
                     ", \"engine\": \"e\", \"items\": []}",
                 {"e", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply line that must be refused, with the full message, position included.
struct RefusalCase {
  const char* name;
  std::string line;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ReplyRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ReplyRefusals, WithTheReadersMessageAndPosition) {
  const auto read = parse_completion_reply(GetParam().line);
  // Stops here on an unexpected success, because there would be no error to read.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), GetParam().message);
}

// Columns count from 1 and name the last byte read. In MissingItems the closing brace is byte 15,
// where the missing field is noticed; in DuplicateField the second key ends at byte 24. Empty
// input has read nothing, hence column 0, and in SecondLine the count starts anew after the line
// break, so the 5 is at column 11. When both fields are missing, "engine" is the one reported.
// TooDeep fails at column 133: six bytes come before the brackets, so this is the 127th bracket
// and, with the outer object, level 128. DeepButAllowedNesting above reaches only 101.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyRefusals,
    ::testing::Values(
        RefusalCase{"PlainText", "hello\n", "expected value at line 1 column 1"},
        RefusalCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        RefusalCase{"MissingItems", "{\"engine\": \"x\"}", "missing field `items` at line 1 column 15"},
        RefusalCase{"MissingEngineFirst", "{}", "missing field `engine` at line 1 column 2"},
        RefusalCase{"DuplicateField", "{\"engine\": \"a\", \"engine\": \"b\", \"items\": []}",
                    "duplicate field `engine` at line 1 column 24"},
        RefusalCase{"ItemWithoutKind",
                    "{\"engine\": \"jedi\", \"items\": [{\"label\": \"a\", \"insertText\": \"a\", "
                    "\"detail\": \"d\"}]}",
                    "missing field `kind` at line 1 column 77"},
        RefusalCase{"SecondValue",
                    "{\"engine\": \"jedi\", \"items\": []} {\"engine\": \"jedi\", \"items\": []}",
                    "trailing characters at line 1 column 33"},
        RefusalCase{"NumberForResponse", "5",
                    "invalid type: integer `5`, expected struct PythonCompletionResponse "
                    "at line 1 column 1"},
        RefusalCase{
            "StringForResponse", "\"hi\"",
            "invalid type: string \"hi\", expected struct PythonCompletionResponse at line 1 column 4"},
        RefusalCase{"NumberForEngine", "{\"engine\": 5, \"items\": []}",
                    "invalid type: integer `5`, expected a string at line 1 column 12"},
        RefusalCase{"FloatForEngine", "{\"engine\": -1.5e2, \"items\": []}",
                    "invalid type: floating point `-150.0`, expected a string at line 1 column 17"},
        RefusalCase{"MapForItems", "{\"engine\": \"x\", \"items\": {}}",
                    "invalid type: map, expected a sequence at line 1 column 25"},
        RefusalCase{"NullItem", "[\"x\", [null]]",
                    "invalid type: null, expected struct PythonCompletionItem at line 1 column 11"},
        RefusalCase{
            "ShortArray", "[\"jedi\"]",
            "invalid length 1, expected struct PythonCompletionResponse with 2 elements at line 1 column 8"},
        RefusalCase{"LongArray", "[\"jedi\", [], 1]", "trailing characters at line 1 column 14"},
        RefusalCase{
            "ShortItem", "[\"jedi\", [[\"a\", \"b\", \"c\"]]]",
            "invalid length 3, expected struct PythonCompletionItem with 4 elements at line 1 column 25"},
        RefusalCase{"CutShort", "{\"engine\": \"jedi\", \"items\": [",
                    "EOF while parsing a list at line 1 column 29"},
        RefusalCase{"TrailingComma", "{\"engine\": \"jedi\", \"items\": [],}",
                    "trailing comma at line 1 column 32"},
        RefusalCase{"MissingColon", "{\"engine\" \"x\"}", "expected `:` at line 1 column 11"},
        RefusalCase{"BadEscape", "{\"engine\": \"a\\x\"}", "invalid escape at line 1 column 15"},
        RefusalCase{"LoneSurrogate", "{\"engine\": \"\\ud800x\"}",
                    "unexpected end of hex escape at line 1 column 19"},
        RefusalCase{"ControlCharacter", "{\"engine\": \"a\tb\"}",
                    "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
        RefusalCase{"BadLiteral", "{\"engine\": nul}", "expected ident at line 1 column 15"},
        RefusalCase{"SecondLine", "{\"engine\": \"x\",\n \"items\": 5}",
                    "invalid type: integer `5`, expected a sequence at line 2 column 11"},
        RefusalCase{"TooDeep", "{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}",
                    "recursion limit exceeded at line 1 column 133"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelorn::completions
