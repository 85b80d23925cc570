/*
 * Words the refusals for values that do not fit and supplies the non-template steps behind
 * read_value and read_arg. The read functions check a value's JSON type before taking it and
 * otherwise throw ReadError with a reason built here. That reason quotes the found value through
 * describe_found, which uses format_float for floating point and debug_quote for strings. read_arg
 * catches the ReadError and wraps its reason with argument_error_text, so the wording built here
 * ends up inside the command's failure. No state is kept between calls.
 */
#include "common/records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "common/text.hpp"

namespace tavelorn::common {
namespace {

// The shortest decimal that reads back as the same double, worded as the JSON reader does:
// plain notation with at least one fractional digit ("2000.0", "80.5", "0.001") for magnitudes
// from 1e-5 up to 1e16, and exponent notation outside that range ("1e16", "1.5e-7").
std::string format_float(double value) {
  // Neither NaN nor an infinity has digits and an exponent to take apart below, so both are
  // answered first.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  char buffer[64];
  // Scientific format without a precision gives the fewest digits that read back exactly, with one
  // digit before the point: 80.5 becomes 8.05e+01. The code below depends on that layout.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));

  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus, so with "+01" it would fail and leave the
  // exponent at 0.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The sign is already in out, so negative zero reads "-0.0".
  if (digits == "0") return out + "0.0";

  // value = 0.digits * 10^point
  const int length = static_cast<int>(digits.size());
  // For 80.5 the digits are 805 and the exponent is 1, so point is 2 and the decimal point goes
  // after the second digit.
  const int point = exponent + 1;
  // All digits lie before the decimal point, and zeros fill the gap: 2000 has the digit 2 and
  // point 4, so three zeros follow. 1e16 has point 17 and falls through to exponent notation.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // For 0.001 the digit is 1 and point is -2, giving "0.", two zeros and 1. 1e-5 has point -4
    // and is the smallest power of ten written this way.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // point - 1 restores the scientific exponent: 1.5e-7 has the digits 15 and point -6, so -7 is
    // written. A single digit gets no decimal point, as in "1e16".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

// Characters a debug quote shows as \u{...}: controls, format characters, separators other than
// the plain space, non-characters, and the combining-mark blocks (so that a mark never attaches
// to the quote or the backslash before it). Marks inside individual scripts' blocks are left as
// they are.
bool shown_escaped(char32_t c) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range ranges[] = {
      {0x00, 0x1F},       {0x7F, 0x9F},        {0xA0, 0xA0},     {0xAD, 0xAD},     {0x300, 0x36F},
      {0x600, 0x605},     {0x61C, 0x61C},      {0x6DD, 0x6DD},   {0x70F, 0x70F},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x1AB0, 0x1AFF},    {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x20D0, 0x20FF},    {0x3000, 0x3000}, {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF},
      {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F},
      {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
  };
  if ((c & 0xFFFE) == 0xFFFE) return true;  // U+xxFFFE and U+xxFFFF in every plane
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// The text between double quotes with \" \\ \0 \t \r \n escaped and the characters above as
// \u{hex}.
std::string debug_quote(std::string_view raw) {
  // The decoding below takes the length from the lead byte and reads the following bytes without a
  // bounds check, so it needs complete, valid sequences.
  const std::string text = to_utf8_lossy(raw);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte, then adds six from each following byte: C3 A9 gives
    // 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t c = size == 1 ? lead : size == 2 ? lead & 0x1F : size == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < size; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += size;

    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (shown_escaped(c)) {
      char hex[8];
      const auto written = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(hex, written.ptr);
      out += '}';
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

// The value is not checked, so callers pass a real code point, at most 0x10FFFF and no surrogate.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // format_float keeps a fractional part or an exponent, so 5.0 is not mistaken for the integer
    // 5 in a refusal.
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quote(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return "null";
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
  std::string reason = "invalid type: " + describe_found(found) + ", expected ";
  return reason.append(expected);
}

std::string missing_field_text(std::string_view name) {
  std::string reason = "missing field `";
  return reason.append(name).append("`");
}

std::string short_record_text(std::size_t length, std::string_view record, std::size_t field_count) {
  std::string reason = "invalid length " + std::to_string(length) + ", expected struct ";
  return reason.append(record).append(" with ").append(std::to_string(field_count)).append(" elements");
}

namespace records_detail {

void throw_invalid_type(const Json& found, std::string_view expected) {
  throw ReadError(invalid_type_text(found, expected));
}

void throw_invalid_length(std::size_t length, std::string_view expected) {
  std::string reason = "invalid length " + std::to_string(length) + ", expected ";
  throw ReadError(reason.append(expected));
}

void throw_missing_field(std::string_view name) {
  throw ReadError(missing_field_text(name));
}

void throw_short_record(std::size_t length, std::string_view record, std::size_t field_count) {
  throw ReadError(short_record_text(length, record, field_count));
}

// There is no conversion from other types: a number or null is refused, not turned into text.
std::string read_string(const Json& value) {
  if (!value.is_string()) throw_invalid_type(value, "a string");
  return value.get<std::string>();
}

bool read_bool(const Json& value) {
  if (!value.is_boolean()) throw_invalid_type(value, "a boolean");
  return value.get<bool>();
}

// Only numbers written without fraction or exponent are integers; the parser keeps anything else
// (and any integer beyond the 64-bit ranges) as floating point, which is a wrong type here.
// A document's "-0" arrives as the integer 0 and is read as 0, the same as a 0 built in code.
std::uint64_t read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values, and those above the int64 range would be misread as signed.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // A number of the right type but out of range is an "invalid value", not an "invalid type":
    // 256 for a u8 gives "invalid value: integer `256`, expected u8".
    if (number > max) {
      std::string reason = "invalid value: " + describe_found(value) + ", expected ";
      throw ReadError(reason.append(expected));
    }
    return number;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast, since -1 would turn into the largest 64-bit value and
    // pass the limit of a u64.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      std::string reason = "invalid value: " + describe_found(value) + ", expected ";
      throw ReadError(reason.append(expected));
    }
    return static_cast<std::uint64_t>(number);
  }
  throw_invalid_type(value, expected);
}

// The pointers refer into the object, which must outlive the result and stay unchanged. The object
// type keeps insertion order, hence the sort: read_record stops at the first bad value, so with
// bad values under b and a it reports a, whatever order they were sent in.
std::vector<const std::pair<const std::string, Json>*> entries_by_key(const Json& object) {
  const auto& map = object.get_ref<const Json::object_t&>();
  std::vector<const std::pair<const std::string, Json>*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  // std::string compares its characters as unsigned bytes, which is the byte order of UTF-8 keys.
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// Null means that the body is no object or lacks the key. A key holding JSON null still gives a
// pointer, so a required argument sent as null is refused for its type, not as missing. The
// pointer refers into body.
const Json* find_key(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find(std::string(key));
  return found == body.end() ? nullptr : &*found;
}

void throw_bytes_payload(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason.append(command).append(" expected a value for key ").append(key);
  throw ReadError(reason.append(" but the IPC call used a bytes payload"));
}

// read_arg puts its own prefix before this reason, so the final text names the command and the key
// twice.
void throw_missing_key(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  throw ReadError(reason.append(command).append(" missing required key ").append(key));
}

}  // namespace records_detail
}  // namespace tavelorn::common
