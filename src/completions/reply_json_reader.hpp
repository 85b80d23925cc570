#pragma once

// A JSON reader of the completion helper's own, which reads straight from the text and knows where
// it is: every refusal is worded like the JSON reader the interface knows and carries the line and
// column where reading stopped. The reply record is read with it in reply_reader.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/records.hpp"

namespace tavelorn::completions::reply_json {

using common::Json;

// The reader's messages.
inline constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
inline constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
inline constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
inline constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedSomeIdent = "expected ident";
inline constexpr std::string_view kExpectedSomeValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeAString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// How deep arrays and objects may nest.
inline constexpr int kDepthLimit = 128;

// A refusal; `positioned` is false for the record-level reasons (missing field, invalid type, ...)
// until the reader pins them to the place where it stopped.
struct ReadFailure {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;
};

inline ReadFailure custom(std::string message) {
  return ReadFailure{std::move(message), false, 0, 0};
}

// The reading steps; a reader of one record derives from this.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

 protected:
  // Positions.

  ReadFailure failure_at(std::string_view message, std::size_t index) const;
  // At the bytes read so far.
  ReadFailure error(std::string_view message) const { return failure_at(message, index_); }
  // Counting the byte about to be read.
  ReadFailure peek_error(std::string_view message) const;
  void fix_position(ReadFailure& failure) const;

  // Bytes.

  std::optional<char> peek() const;
  char peek_or_null() const { return index_ < text_.size() ? text_[index_] : '\0'; }
  void eat_char() { ++index_; }
  std::optional<char> next_char();
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::optional<char> parse_whitespace();

  void enter();
  void leave() { ++depth_; }

  void parse_ident(std::string_view rest);

  // Strings.

  static int hex_value(char c);

  std::uint32_t decode_hex_escape();

  char peek_or_eof() const;

  void parse_unicode_escape(std::string& out);

  void parse_escape(std::string& out);

  // After the opening quote.
  std::string parse_str();

  // A skipped string, after its opening quote: escapes are checked for their form only.
  void ignore_str();

  // Numbers (only ever described in a refusal, or skipped).

  static bool overflows_u64(std::uint64_t value, std::uint64_t digit);

  double f64_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent);

  double parse_exponent(bool positive, std::uint64_t significand, std::int64_t starting);

  double parse_decimal(bool positive, std::uint64_t significand, std::int64_t exponent_before);

  Json parse_number(bool positive, std::uint64_t significand);

  // After a "-" for a negative number.
  Json parse_any_number(bool positive);

  void ignore_exponent();

  void ignore_integer();

  // Values.

  // Why a value of another kind does not do, with the value read past.
  ReadFailure peek_invalid_type(std::string_view expected);

  // Skips one value of any shape.
  void ignore_value();

  // The elements of a skipped array, after its "[".
  void ignore_array_rest();

  // The members of a skipped object, after its "{".
  void ignore_object_rest();

  // Moves to the next element of an array; false at its "]", which is left unread.
  bool next_element(bool& first);

  // Reads the next key of an object; none at its "}", which is left unread.
  std::optional<std::string> next_key(bool& first);

  void parse_object_colon();

  void end_seq();

  void end_map();

  std::string read_string();

  // Runs the body of an array or object, then its end, pinning a record-level refusal to the place
  // where the end left off. The body's refusal wins over the end's.
  template <class Body, class End>
  auto bracketed(Body body, End end) {
    enter();
    eat_char();
    std::optional<ReadFailure> failed;
    decltype(body()) value{};
    try {
      value = body();
    } catch (ReadFailure& failure) {
      failed = std::move(failure);
    }
    leave();
    try {
      end();
    } catch (ReadFailure& failure) {
      if (!failed) failed = std::move(failure);
    }
    if (failed) {
      fix_position(*failed);
      throw std::move(*failed);
    }
    return value;
  }

 private:
  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = kDepthLimit;
};

}  // namespace tavelorn::completions::reply_json
