#include "completions/reply_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/records.hpp"

namespace tavelorn::completions {
namespace {

// The reader's messages.
constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedSomeIdent = "expected ident";
constexpr std::string_view kExpectedSomeValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeAString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

constexpr std::string_view kResponseName = "PythonCompletionResponse";
constexpr std::string_view kItemName = "PythonCompletionItem";
constexpr std::array<std::string_view, 2> kResponseFields = {"engine", "items"};
constexpr std::array<std::string_view, 4> kItemFields = {"label", "insertText", "detail", "kind"};

constexpr int kDepthLimit = 128;

using common::Json;

// A refusal; `positioned` is false for the record-level reasons (missing field, invalid type, ...)
// until the reader pins them to the place where it stopped.
struct ReadFailure {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;
};

ReadFailure custom(std::string message) {
  return ReadFailure{std::move(message), false, 0, 0};
}

// The powers of ten up to 1e308, for turning a decimal significand and exponent into a double the
// way the interface's reader does.
const std::array<double, 309>& powers_of_ten() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::stod("1e" + std::to_string(i));
    return out;
  }();
  return table;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  PythonCompletionResponse read() {
    PythonCompletionResponse response = read_response();
    if (parse_whitespace()) throw peek_error(kTrailingCharacters);
    return response;
  }

 private:
  // ----- positions -----

  ReadFailure failure_at(std::string_view message, std::size_t index) const {
    ReadFailure failure{std::string(message), true, 1, 0};
    for (std::size_t k = 0; k < index; ++k) {
      if (text_[k] == '\n') {
        ++failure.line;
        failure.column = 0;
      } else {
        ++failure.column;
      }
    }
    return failure;
  }
  // At the bytes read so far.
  ReadFailure error(std::string_view message) const { return failure_at(message, index_); }
  // Counting the byte about to be read.
  ReadFailure peek_error(std::string_view message) const {
    return failure_at(message, std::min(text_.size(), index_ + 1));
  }
  void fix_position(ReadFailure& failure) const {
    if (failure.positioned) return;
    const ReadFailure here = error("");
    failure.positioned = true;
    failure.line = here.line;
    failure.column = here.column;
  }

  // ----- bytes -----

  std::optional<char> peek() const {
    if (index_ < text_.size()) return text_[index_];
    return std::nullopt;
  }
  char peek_or_null() const { return index_ < text_.size() ? text_[index_] : '\0'; }
  void eat_char() { ++index_; }
  std::optional<char> next_char() {
    if (index_ < text_.size()) return text_[index_++];
    return std::nullopt;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::optional<char> parse_whitespace() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
    return std::nullopt;
  }

  void enter() {
    if (--depth_ == 0) throw peek_error(kRecursionLimitExceeded);
  }
  void leave() { ++depth_; }

  void parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      const auto next = next_char();
      if (!next) throw error(kEofWhileParsingValue);
      if (*next != expected) throw error(kExpectedSomeIdent);
    }
  }

  // ----- strings -----

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::uint32_t decode_hex_escape() {
    if (index_ + 4 > text_.size()) {
      index_ = text_.size();
      throw error(kEofWhileParsingString);
    }
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_value(text_[index_]);
      ++index_;
      if (digit < 0) throw error(kInvalidEscape);
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  char peek_or_eof() const {
    if (index_ >= text_.size()) throw error(kEofWhileParsingString);
    return text_[index_];
  }

  void parse_unicode_escape(std::string& out) {
    const std::uint32_t first = decode_hex_escape();
    if (first >= 0xDC00 && first <= 0xDFFF) throw error(kLoneLeadingSurrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      common::append_utf8(out, first);
      return;
    }
    // A leading surrogate: the trailing one must follow as another escape.
    if (peek_or_eof() != '\\') {
      ++index_;
      throw error(kUnexpectedEndOfHexEscape);
    }
    ++index_;
    if (peek_or_eof() != 'u') {
      ++index_;
      throw error(kUnexpectedEndOfHexEscape);
    }
    ++index_;
    const std::uint32_t second = decode_hex_escape();
    if (second < 0xDC00 || second > 0xDFFF) throw error(kLoneLeadingSurrogate);
    common::append_utf8(out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
  }

  void parse_escape(std::string& out) {
    const auto c = next_char();
    if (!c) throw error(kEofWhileParsingString);
    switch (*c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        parse_unicode_escape(out);
        break;
      default:
        throw error(kInvalidEscape);
    }
  }

  // After the opening quote.
  std::string parse_str() {
    std::string out;
    std::size_t start = index_;
    for (;;) {
      while (index_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++index_;
      }
      if (index_ == text_.size()) throw error(kEofWhileParsingString);
      const char c = text_[index_];
      if (c == '"') {
        out.append(text_.substr(start, index_ - start));
        ++index_;
        return out;
      }
      if (c == '\\') {
        out.append(text_.substr(start, index_ - start));
        ++index_;
        parse_escape(out);
        start = index_;
        continue;
      }
      ++index_;
      throw error(kControlCharacter);
    }
  }

  // A skipped string, after its opening quote: escapes are checked for their form only.
  void ignore_str() {
    for (;;) {
      while (index_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++index_;
      }
      if (index_ == text_.size()) throw error(kEofWhileParsingString);
      const char c = text_[index_++];
      if (c == '"') return;
      if (c != '\\') throw error(kControlCharacter);
      const auto escape = next_char();
      if (!escape) throw error(kEofWhileParsingString);
      if (*escape == 'u') {
        (void)decode_hex_escape();
      } else if (std::string_view("\"\\/bfnrt").find(*escape) == std::string_view::npos) {
        throw error(kInvalidEscape);
      }
    }
  }

  // ----- numbers (only ever described in a refusal, or skipped) -----

  static bool overflows_u64(std::uint64_t value, std::uint64_t digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
  }

  double f64_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent) {
    double value = static_cast<double>(significand);
    const auto& powers = powers_of_ten();
    for (;;) {
      const std::uint64_t magnitude =
          exponent < 0 ? static_cast<std::uint64_t>(-exponent) : static_cast<std::uint64_t>(exponent);
      if (magnitude < powers.size()) {
        if (exponent >= 0) {
          value *= powers[magnitude];
          if (std::isinf(value)) throw error(kNumberOutOfRange);
        } else {
          value /= powers[magnitude];
        }
        break;
      }
      if (value == 0.0) break;
      if (exponent >= 0) throw error(kNumberOutOfRange);
      value /= 1e308;
      exponent += 308;
    }
    return positive ? value : -value;
  }

  double parse_exponent(bool positive, std::uint64_t significand, std::int64_t starting) {
    eat_char();
    bool positive_exponent = true;
    if (peek_or_null() == '+') {
      eat_char();
    } else if (peek_or_null() == '-') {
      eat_char();
      positive_exponent = false;
    }
    const auto next = next_char();
    if (!next) throw error(kEofWhileParsingValue);
    if (!is_digit(*next)) throw error(kInvalidNumber);
    std::int64_t exponent = *next - '0';
    while (is_digit(peek_or_null())) {
      eat_char();
      const int digit = text_[index_ - 1] - '0';
      constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
      if (exponent >= max / 10 && (exponent > max / 10 || digit > max % 10)) {
        // Too large to hold: infinity is refused, zero stays zero.
        if (significand != 0 && positive_exponent) throw error(kNumberOutOfRange);
        while (is_digit(peek_or_null())) eat_char();
        return positive ? 0.0 : -0.0;
      }
      exponent = exponent * 10 + digit;
    }
    return f64_from_parts(positive, significand,
                          positive_exponent ? starting + exponent : starting - exponent);
  }

  double parse_decimal(bool positive, std::uint64_t significand, std::int64_t exponent_before) {
    eat_char();
    std::int64_t exponent_after = 0;
    while (is_digit(peek_or_null())) {
      const auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
      if (overflows_u64(significand, digit)) {
        // Further digits cannot change the value any more.
        while (is_digit(peek_or_null())) eat_char();
        if (peek_or_null() == 'e' || peek_or_null() == 'E')
          return parse_exponent(positive, significand, exponent_before + exponent_after);
        return f64_from_parts(positive, significand, exponent_before + exponent_after);
      }
      eat_char();
      significand = significand * 10 + digit;
      --exponent_after;
    }
    if (exponent_after == 0) throw peek_error(peek() ? kInvalidNumber : kEofWhileParsingValue);
    if (peek_or_null() == 'e' || peek_or_null() == 'E')
      return parse_exponent(positive, significand, exponent_before + exponent_after);
    return f64_from_parts(positive, significand, exponent_before + exponent_after);
  }

  Json parse_number(bool positive, std::uint64_t significand) {
    const char c = peek_or_null();
    if (c == '.') return Json(parse_decimal(positive, significand, 0));
    if (c == 'e' || c == 'E') return Json(parse_exponent(positive, significand, 0));
    if (positive) return Json(significand);
    const auto negated = static_cast<std::int64_t>(0 - significand);
    // "-0" and negatives beyond the 64-bit range are floating point.
    if (negated >= 0) return Json(-static_cast<double>(significand));
    return Json(negated);
  }

  // After a "-" for a negative number.
  Json parse_any_number(bool positive) {
    const auto next = next_char();
    if (!next) throw error(kEofWhileParsingValue);
    if (*next == '0') {
      if (is_digit(peek_or_null())) throw peek_error(kInvalidNumber);
      return parse_number(positive, 0);
    }
    if (!is_digit(*next)) throw error(kInvalidNumber);
    std::uint64_t significand = static_cast<std::uint64_t>(*next - '0');
    while (is_digit(peek_or_null())) {
      const auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
      if (overflows_u64(significand, digit)) {
        std::int64_t exponent = 0;
        for (;;) {
          const char c = peek_or_null();
          if (is_digit(c)) {
            eat_char();
            ++exponent;
          } else if (c == '.') {
            return Json(parse_decimal(positive, significand, exponent));
          } else if (c == 'e' || c == 'E') {
            return Json(parse_exponent(positive, significand, exponent));
          } else {
            return Json(f64_from_parts(positive, significand, exponent));
          }
        }
      }
      eat_char();
      significand = significand * 10 + digit;
    }
    return parse_number(positive, significand);
  }

  void ignore_exponent() {
    eat_char();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat_char();
    const auto next = next_char();
    if (!next || !is_digit(*next)) throw error(kInvalidNumber);
    while (is_digit(peek_or_null())) eat_char();
  }

  void ignore_integer() {
    const auto next = next_char();
    if (next && *next == '0') {
      if (is_digit(peek_or_null())) throw peek_error(kInvalidNumber);
    } else if (next && *next >= '1' && *next <= '9') {
      while (is_digit(peek_or_null())) eat_char();
    } else {
      throw error(kInvalidNumber);
    }
    if (peek_or_null() == '.') {
      eat_char();
      bool digits = false;
      while (is_digit(peek_or_null())) {
        eat_char();
        digits = true;
      }
      if (!digits) throw peek_error(kInvalidNumber);
      if (peek_or_null() == 'e' || peek_or_null() == 'E') ignore_exponent();
    } else if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      ignore_exponent();
    }
  }

  // ----- values -----

  // Why a value of another kind does not do, with the value read past.
  ReadFailure peek_invalid_type(std::string_view expected) {
    Json found;
    switch (peek_or_null()) {
      case 'n':
        eat_char();
        parse_ident("ull");
        found = Json(nullptr);
        break;
      case 't':
        eat_char();
        parse_ident("rue");
        found = Json(true);
        break;
      case 'f':
        eat_char();
        parse_ident("alse");
        found = Json(false);
        break;
      case '-':
        eat_char();
        found = parse_any_number(false);
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        found = parse_any_number(true);
        break;
      case '"':
        eat_char();
        found = Json(parse_str());
        break;
      case '[':
        found = Json::array();
        break;
      case '{':
        found = Json::object();
        break;
      default:
        return peek_error(kExpectedSomeValue);
    }
    ReadFailure failure = custom(common::invalid_type_text(found, expected));
    fix_position(failure);
    return failure;
  }

  // Skips one value of any shape.
  void ignore_value() {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingValue);
    switch (*peeked) {
      case 'n':
        eat_char();
        parse_ident("ull");
        return;
      case 't':
        eat_char();
        parse_ident("rue");
        return;
      case 'f':
        eat_char();
        parse_ident("alse");
        return;
      case '-':
        eat_char();
        ignore_integer();
        return;
      case '"':
        eat_char();
        ignore_str();
        return;
      case '[':
        enter();
        eat_char();
        ignore_array_rest();
        leave();
        return;
      case '{':
        enter();
        eat_char();
        ignore_object_rest();
        leave();
        return;
      default:
        if (is_digit(*peeked)) {
          ignore_integer();
          return;
        }
        throw peek_error(kExpectedSomeValue);
    }
  }

  // The elements of a skipped array, after its "[".
  void ignore_array_rest() {
    bool accept_comma = false;
    for (;;) {
      const auto peeked = parse_whitespace();
      if (!peeked) throw peek_error(kEofWhileParsingList);
      if (*peeked == ',' && accept_comma) {
        eat_char();
        ignore_value();
        continue;
      }
      if (*peeked == ']') {
        eat_char();
        return;
      }
      if (accept_comma) throw peek_error(kExpectedListCommaOrEnd);
      ignore_value();
      accept_comma = true;
    }
  }

  // The members of a skipped object, after its "{".
  void ignore_object_rest() {
    bool accept_comma = false;
    for (;;) {
      auto peeked = parse_whitespace();
      if (!peeked) throw peek_error(kEofWhileParsingObject);
      if (*peeked == ',' && accept_comma) {
        eat_char();
      } else if (*peeked == '}') {
        eat_char();
        return;
      } else if (accept_comma) {
        throw peek_error(kExpectedObjectCommaOrEnd);
      }
      peeked = parse_whitespace();
      if (!peeked) throw peek_error(kEofWhileParsingValue);
      if (*peeked != '"') throw peek_error(kKeyMustBeAString);
      eat_char();
      ignore_str();
      parse_object_colon();
      ignore_value();
      accept_comma = true;
    }
  }

  // Moves to the next element of an array; false at its "]", which is left unread.
  bool next_element(bool& first) {
    auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingList);
    if (*peeked == ']') return false;
    if (*peeked == ',' && !first) {
      eat_char();
      peeked = parse_whitespace();
    } else if (first) {
      first = false;
    } else {
      throw peek_error(kExpectedListCommaOrEnd);
    }
    if (!peeked) throw peek_error(kEofWhileParsingValue);
    if (*peeked == ']') throw peek_error(kTrailingComma);
    return true;
  }

  // Reads the next key of an object; none at its "}", which is left unread.
  std::optional<std::string> next_key(bool& first) {
    auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingObject);
    if (*peeked == '}') return std::nullopt;
    if (*peeked == ',' && !first) {
      eat_char();
      peeked = parse_whitespace();
    } else if (first) {
      first = false;
    } else {
      throw peek_error(kExpectedObjectCommaOrEnd);
    }
    if (!peeked) throw peek_error(kEofWhileParsingValue);
    if (*peeked == '"') {
      eat_char();
      return parse_str();
    }
    if (*peeked == '}') throw peek_error(kTrailingComma);
    throw peek_error(kKeyMustBeAString);
  }

  void parse_object_colon() {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingObject);
    if (*peeked != ':') throw peek_error(kExpectedColon);
    eat_char();
  }

  void end_seq() {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingList);
    if (*peeked == ']') {
      eat_char();
      return;
    }
    if (*peeked == ',') {
      eat_char();
      const auto after = parse_whitespace();
      throw peek_error(after && *after == ']' ? kTrailingComma : kTrailingCharacters);
    }
    throw peek_error(kTrailingCharacters);
  }

  void end_map() {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingObject);
    if (*peeked == '}') {
      eat_char();
      return;
    }
    throw peek_error(*peeked == ',' ? kTrailingComma : kTrailingCharacters);
  }

  std::string read_string() {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingValue);
    if (*peeked != '"') throw peek_invalid_type("a string");
    eat_char();
    return parse_str();
  }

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

  // A record of string fields (and, for the response, the item list), as an object or an array.
  template <std::size_t N, class Record, class Assign>
  Record read_record(std::string_view name, const std::array<std::string_view, N>& fields, Assign assign) {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingValue);
    if (*peeked == '[') {
      return bracketed(
          [&] {
            Record record{};
            bool first = true;
            for (std::size_t i = 0; i < N; ++i) {
              if (!next_element(first)) {
                throw custom(common::short_record_text(i, name, N));
              }
              assign(record, i);
            }
            return record;
          },
          [&] { end_seq(); });
    }
    if (*peeked == '{') {
      return bracketed(
          [&] {
            Record record{};
            std::array<bool, N> seen{};
            bool first = true;
            while (auto key = next_key(first)) {
              const auto found = std::find(fields.begin(), fields.end(), *key);
              if (found == fields.end()) {
                parse_object_colon();
                ignore_value();
                continue;
              }
              const auto i = static_cast<std::size_t>(found - fields.begin());
              if (seen[i]) throw custom("duplicate field `" + std::string(fields[i]) + "`");
              parse_object_colon();
              assign(record, i);
              seen[i] = true;
            }
            for (std::size_t i = 0; i < N; ++i) {
              if (!seen[i]) throw custom(common::missing_field_text(fields[i]));
            }
            return record;
          },
          [&] { end_map(); });
    }
    ReadFailure failure = peek_invalid_type("struct " + std::string(name));
    fix_position(failure);
    throw failure;
  }

  PythonCompletionItem read_item() {
    return read_record<4, PythonCompletionItem>(kItemName, kItemFields,
                                                [&](PythonCompletionItem& item, std::size_t i) {
                                                  std::string value = read_string();
                                                  switch (i) {
                                                    case 0:
                                                      item.label = std::move(value);
                                                      break;
                                                    case 1:
                                                      item.insert_text = std::move(value);
                                                      break;
                                                    case 2:
                                                      item.detail = std::move(value);
                                                      break;
                                                    default:
                                                      item.kind = std::move(value);
                                                      break;
                                                  }
                                                });
  }

  std::vector<PythonCompletionItem> read_items() {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingValue);
    if (*peeked != '[') throw peek_invalid_type("a sequence");
    return bracketed(
        [&] {
          std::vector<PythonCompletionItem> items;
          bool first = true;
          while (next_element(first)) items.push_back(read_item());
          return items;
        },
        [&] { end_seq(); });
  }

  PythonCompletionResponse read_response() {
    return read_record<2, PythonCompletionResponse>(kResponseName, kResponseFields,
                                                    [&](PythonCompletionResponse& response, std::size_t i) {
                                                      if (i == 0) {
                                                        response.engine = read_string();
                                                      } else {
                                                        response.items = read_items();
                                                      }
                                                    });
  }

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = kDepthLimit;
};

}  // namespace

Result<PythonCompletionResponse> parse_completion_reply(std::string_view line) {
  try {
    return Reader(line).read();
  } catch (const ReadFailure& failure) {
    return common::fail(failure.message + " at line " + std::to_string(failure.line) + " column " +
                           std::to_string(failure.column));
  }
}

}  // namespace tavelorn::completions
