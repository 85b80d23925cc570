// The reply's JSON reader on numbers: they are only ever described in a refusal or skipped, so it
// reads them to a double the way the interface's reader does, or steps over them.

#include <cmath>
#include <limits>

#include "completions/reply_json_reader.hpp"

namespace tavelorn::completions::reply_json {
namespace {

// The powers of ten up to 1e308, for turning a decimal significand and exponent into a double the
// way the interface's reader does.
const std::array<double, 309>& powers_of_ten() {
  // Built on first use and shared from then on; the language makes this initialisation safe
  // between threads.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> out{};
    // Each power is parsed on its own, so no rounding error carries from one entry to the next.
    // The index is the exponent, 0 to 308; 1e309 would not fit a double.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::stod("1e" + std::to_string(i));
    return out;
  }();
  return table;
}

}  // namespace

// Tells whether value * 10 + digit would pass the 64-bit maximum, without doing the multiplication
// that could wrap. The maximum ends in 5, so 1844674407370955161 can still take a 5 but not a 6.
bool JsonReader::overflows_u64(std::uint64_t value, std::uint64_t digit) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

// Computes significand * 10^exponent with one table lookup where the exponent is within 308 either
// way. The sign is applied at the end, so a negative zero keeps its sign.
double JsonReader::f64_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent) {
  double value = static_cast<double>(significand);
  const auto& powers = powers_of_ten();
  for (;;) {
    const std::uint64_t magnitude =
        exponent < 0 ? static_cast<std::uint64_t>(-exponent) : static_cast<std::uint64_t>(exponent);
    if (magnitude < powers.size()) {
      if (exponent >= 0) {
        value *= powers[magnitude];
        // An exponent inside the table can still overflow: 20 with exponent 308 becomes infinity
        // and is refused.
        if (std::isinf(value)) throw error(kNumberOutOfRange);
      } else {
        value /= powers[magnitude];
      }
      break;
    }
    // Zero stays zero whatever the exponent, so this test comes before the range refusal.
    if (value == 0.0) break;
    if (exponent >= 0) throw error(kNumberOutOfRange);
    // Only exponents below -308 get here. They are worked off in steps: 15 with exponent -310
    // becomes 1.5e-307 with exponent -2, then 1.5e-309. A value that reaches zero on the way ends
    // the loop.
    value /= 1e308;
    exponent += 308;
  }
  return positive ? value : -value;
}

// Called with the "e" still unread. starting is the power of ten already owed for dropped integer
// digits or fraction digits, and the written exponent is added to it.
double JsonReader::parse_exponent(bool positive, std::uint64_t significand, std::int64_t starting) {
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
    // Holds the exponent to 2147483647, so that adding it to starting stays well inside 64 bits.
    if (exponent >= max / 10 && (exponent > max / 10 || digit > max % 10)) {
      // Too large to hold: infinity is refused, zero stays zero.
      if (significand != 0 && positive_exponent) throw error(kNumberOutOfRange);
      while (is_digit(peek_or_null())) eat_char();
      // Reached for a zero significand or a hugely negative exponent: "1e-99999999999" reads as 0.
      // The remaining digits have been consumed, so reading resumes after the number.
      return positive ? 0.0 : -0.0;
    }
    exponent = exponent * 10 + digit;
  }
  // "1.5e3" arrives as significand 15 and starting -1; the exponent becomes 2 and the result 1500.
  return f64_from_parts(positive, significand, positive_exponent ? starting + exponent : starting - exponent);
}

// Called with the "." unread. Fraction digits are appended to the significand while exponent_after
// counts them downwards: "3.14" becomes 314 with exponent -2. exponent_before counts integer
// digits that no longer fitted.
double JsonReader::parse_decimal(bool positive, std::uint64_t significand, std::int64_t exponent_before) {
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
  // No digit followed the point. A fraction whose first digit no longer fits has already returned
  // from inside the loop, so it is not mistaken for this case.
  if (exponent_after == 0) throw peek_error(peek() ? kInvalidNumber : kEofWhileParsingValue);
  if (peek_or_null() == 'e' || peek_or_null() == 'E')
    return parse_exponent(positive, significand, exponent_before + exponent_after);
  return f64_from_parts(positive, significand, exponent_before + exponent_after);
}

Json JsonReader::parse_number(bool positive, std::uint64_t significand) {
  const char c = peek_or_null();
  if (c == '.') return Json(parse_decimal(positive, significand, 0));
  if (c == 'e' || c == 'E') return Json(parse_exponent(positive, significand, 0));
  if (positive) return Json(significand);
  // Unsigned subtraction wraps to the two's complement pattern. 9223372036854775808 gives the
  // lowest 64-bit integer and stays one; 9223372036854775809 wraps to a positive number and
  // becomes a double below.
  const auto negated = static_cast<std::int64_t>(0 - significand);
  // "-0" and negatives beyond the 64-bit range are floating point.
  if (negated >= 0) return Json(-static_cast<double>(significand));
  return Json(negated);
}

// After a "-" for a negative number.
Json JsonReader::parse_any_number(bool positive) {
  const auto next = next_char();
  if (!next) throw error(kEofWhileParsingValue);
  if (*next == '0') {
    // A zero may not be followed by another digit: "0" and "0.5" pass, "01" is refused.
    if (is_digit(peek_or_null())) throw peek_error(kInvalidNumber);
    return parse_number(positive, 0);
  }
  if (!is_digit(*next)) throw error(kInvalidNumber);
  std::uint64_t significand = static_cast<std::uint64_t>(*next - '0');
  while (is_digit(peek_or_null())) {
    const auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
    if (overflows_u64(significand, digit)) {
      // Integer digits that no longer fit are dropped and counted as powers of ten.
      // 18446744073709551616 keeps 1844674407370955161 with exponent 1 and ends as a double.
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

// Checks the form only. "1e999" passes when skipped, while parse_exponent refuses it as out of
// range; a missing digit at the end of the text is reported as an invalid number here, not as an
// end of file.
void JsonReader::ignore_exponent() {
  eat_char();
  if (peek_or_null() == '+' || peek_or_null() == '-') eat_char();
  const auto next = next_char();
  if (!next || !is_digit(*next)) throw error(kInvalidNumber);
  while (is_digit(peek_or_null())) eat_char();
}

// Steps over a whole number, fraction and exponent included, from its first digit; the caller has
// already eaten any "-".
void JsonReader::ignore_integer() {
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
    // A point needs at least one digit after it, so "1." and "1.e5" are refused.
    if (!digits) throw peek_error(kInvalidNumber);
    if (peek_or_null() == 'e' || peek_or_null() == 'E') ignore_exponent();
  } else if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    ignore_exponent();
  }
}

}  // namespace tavelorn::completions::reply_json
