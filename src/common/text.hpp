#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelorn::common {

// Decodes %XX escapes; a "%" that is not followed by two hexadecimal digits stays as it is.
// The result is raw bytes, which need not be UTF-8.
std::string percent_decode(std::string_view text);

// One character of strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF, no
// truncated sequence. For bytes that do not form one, `valid` is false, `value` is U+FFFD and
// `length` covers the maximal invalid prefix (the lead byte and the continuation bytes that were
// acceptable), which is what one U+FFFD replaces under the WHATWG decoding rule.
struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = true;
};

// Decodes the character that starts at `bytes[at]` (`at` < `bytes.size()`).
Utf8Char decode_utf8_at(std::string_view bytes, std::size_t at) noexcept;

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF): to_utf8_lossy would return them unchanged.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Returns the bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD (the WHATWG
// "decode without BOM" rule, which browsers and the URL standard use).
std::string to_utf8_lossy(std::string_view bytes);

// ASCII-only case folding; other bytes pass through unchanged.
std::string to_ascii_upper(std::string_view text);
std::string to_ascii_lower(std::string_view text);

// Removes Unicode White_Space from both ends of UTF-8 text (or from the start only). Bytes that do
// not form a character count as one character of their own that is not white space.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

}  // namespace tavelorn::common
