// The reply's JSON reader: bytes, strings with their escapes, values described or skipped, arrays
// and objects stepped through, and the place of every refusal (numbers: reply_json_numbers.cpp).

#include "completions/reply_json_reader.hpp"

#include <algorithm>

#include "common/records.hpp"

namespace tavelorn::completions::reply_json {

// Walks JSON text with a single index, reading the parts a caller asks for and stepping over the
// rest. The byte helpers peek or consume, the string and value routines build on them, and the
// array and object steppers let a caller go element by element: next_element or next_key until it
// reports the end, then end_seq or end_map to consume the bracket. Every refusal is a ReadFailure
// with a line and column, found by rescanning the text from its start, and leaves the index where
// reading stopped.
ReadFailure JsonReader::failure_at(std::string_view message, std::size_t index) const {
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

// Counting the byte about to be read.
ReadFailure JsonReader::peek_error(std::string_view message) const {
  // At the end of the text there is no byte to count, so the position stays on the last one.
  return failure_at(message, std::min(text_.size(), index_ + 1));
}

void JsonReader::fix_position(ReadFailure& failure) const {
  // A failure that already has a place keeps it, so an outer caller cannot move it.
  if (failure.positioned) return;
  const ReadFailure here = error("");
  failure.positioned = true;
  failure.line = here.line;
  failure.column = here.column;
}

std::optional<char> JsonReader::peek() const {
  if (index_ < text_.size()) return text_[index_];
  return std::nullopt;
}

std::optional<char> JsonReader::next_char() {
  if (index_ < text_.size()) return text_[index_++];
  return std::nullopt;
}

// Returns the next byte that is not JSON whitespace without consuming it, or nothing at the end.
// Callers must eat the byte themselves.
std::optional<char> JsonReader::parse_whitespace() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

// Counts the nesting levels left. With depth_ at 3, the third nested enter() is refused. Each
// successful call needs a matching leave(), or later siblings would have less depth to use.
void JsonReader::enter() {
  if (--depth_ == 0) throw peek_error(kRecursionLimitExceeded);
}

// Expects the first letter to be eaten already, so "null" is checked with "ull". A mismatching
// byte is consumed before the refusal; what follows the word is left to the caller.
void JsonReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const auto next = next_char();
    if (!next) throw error(kEofWhileParsingValue);
    if (*next != expected) throw error(kExpectedSomeIdent);
  }
}

int JsonReader::hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t JsonReader::decode_hex_escape() {
  if (index_ + 4 > text_.size()) {
    // The length is tested before the digits, so a short escape counts as an end of text even when
    // a wrong digit comes first. Moving to the end puts the refusal there.
    index_ = text_.size();
    throw error(kEofWhileParsingString);
  }
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[index_]);
    // Advanced before the test, so the refusal's position includes the wrong digit.
    ++index_;
    if (digit < 0) throw error(kInvalidEscape);
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

char JsonReader::peek_or_eof() const {
  if (index_ >= text_.size()) throw error(kEofWhileParsingString);
  return text_[index_];
}

void JsonReader::parse_unicode_escape(std::string& out) {
  const std::uint32_t first = decode_hex_escape();
  // A trailing surrogate cannot come first; it is valid only as the second half of a pair.
  if (first >= 0xDC00 && first <= 0xDFFF) throw error(kLoneLeadingSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    common::append_utf8(out, first);
    return;
  }
  // A leading surrogate: the trailing one must follow as another escape.
  if (peek_or_eof() != '\\') {
    // Steps over the unexpected byte so that the reported position includes it.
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

void JsonReader::parse_escape(std::string& out) {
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
std::string JsonReader::parse_str() {
  std::string out;
  // start marks the beginning of plain text not yet copied, so whole runs are appended at once
  // instead of byte by byte.
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
      // taken for control characters. As unsigned values they pass through unchanged.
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
      // The next run begins after the escape, whose decoded text is already in out.
      start = index_;
      continue;
    }
    ++index_;
    throw error(kControlCharacter);
  }
}

// A skipped string, after its opening quote: escapes are checked for their form only.
void JsonReader::ignore_str() {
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

// Builds the refusal for a value of the wrong type and returns it for the caller to throw. A
// malformed scalar, such as "nul", throws its own error from here instead.
ReadFailure JsonReader::peek_invalid_type(std::string_view expected) {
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
      // Only the opening bracket is looked at, and it stays unread: the description needs the kind
      // of value, not its content.
      found = Json::array();
      break;
    case '{':
      found = Json::object();
      break;
    default:
      return peek_error(kExpectedSomeValue);
  }
  ReadFailure failure = custom(common::invalid_type_text(found, expected));
  // A scalar has been consumed by now, so the position falls after it; for an array or object it
  // falls before the bracket.
  fix_position(failure);
  return failure;
}

// Skips one value of any shape.
void JsonReader::ignore_value() {
  // Arrays and objects come back here through their rest functions, so the recursion is as deep as
  // the input nests; enter() is what bounds it.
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
      // Entered before the bracket is eaten, so a refusal for depth points at the bracket that
      // went too deep.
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
void JsonReader::ignore_array_rest() {
  // False until one element has been read, so a leading comma goes to ignore_value and is refused
  // there.
  bool accept_comma = false;
  for (;;) {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingList);
    if (*peeked == ',' && accept_comma) {
      eat_char();
      // A value must follow the comma, so "[1,]" is refused at the "]" as a missing value, where
      // next_element reports a trailing comma.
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
void JsonReader::ignore_object_rest() {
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
    // Needed after a comma; before the first key it finds the same byte again. In "{\"a\":1,}" it
    // finds the "}", which is refused because it is not a key.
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
bool JsonReader::next_element(bool& first) {
  // The caller starts first as true and passes the same variable each time; the first call that
  // finds an element clears it. From then on a comma is required between elements.
  auto peeked = parse_whitespace();
  if (!peeked) throw peek_error(kEofWhileParsingList);
  if (*peeked == ']') return false;
  if (*peeked == ',' && !first) {
    eat_char();
    peeked = parse_whitespace();
  } else if (first) {
    // A comma right after "[" also passes here and is left unread, so the element's own reader has
    // to refuse it.
    first = false;
  } else {
    throw peek_error(kExpectedListCommaOrEnd);
  }
  if (!peeked) throw peek_error(kEofWhileParsingValue);
  // This "]" came after a comma; the plain end was handled above.
  if (*peeked == ']') throw peek_error(kTrailingComma);
  return true;
}

// Reads the next key of an object; none at its "}", which is left unread.
std::optional<std::string> JsonReader::next_key(bool& first) {
  // Follows the same protocol as next_element. The colon after the key is still unread, so
  // parse_object_colon must run before the value is read.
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

void JsonReader::parse_object_colon() {
  const auto peeked = parse_whitespace();
  if (!peeked) throw peek_error(kEofWhileParsingObject);
  if (*peeked != ':') throw peek_error(kExpectedColon);
  eat_char();
}

// Consumes the "]" that next_element left. It also serves a caller that stops early: leftover
// elements are refused here rather than skipped.
void JsonReader::end_seq() {
  const auto peeked = parse_whitespace();
  if (!peeked) throw peek_error(kEofWhileParsingList);
  if (*peeked == ']') {
    eat_char();
    return;
  }
  if (*peeked == ',') {
    eat_char();
    const auto after = parse_whitespace();
    // "[1,]" is reported as a trailing comma; a comma followed by anything else, or by the end of
    // the text, as trailing characters.
    throw peek_error(after && *after == ']' ? kTrailingComma : kTrailingCharacters);
  }
  throw peek_error(kTrailingCharacters);
}

void JsonReader::end_map() {
  const auto peeked = parse_whitespace();
  if (!peeked) throw peek_error(kEofWhileParsingObject);
  if (*peeked == '}') {
    eat_char();
    return;
  }
  // Unlike end_seq, a comma is called trailing without a look at what follows it.
  throw peek_error(*peeked == ',' ? kTrailingComma : kTrailingCharacters);
}

std::string JsonReader::read_string() {
  const auto peeked = parse_whitespace();
  if (!peeked) throw peek_error(kEofWhileParsingValue);
  // A value of another type is read for the message, so 5 in place of a string is refused with a
  // text describing the 5.
  if (*peeked != '"') throw peek_invalid_type("a string");
  eat_char();
  return parse_str();
}

}  // namespace tavelorn::completions::reply_json
