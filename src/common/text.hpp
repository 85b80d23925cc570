#pragma once

#include <string>
#include <string_view>

namespace tavelorn::common {

// Decodes %XX escapes; a "%" that is not followed by two hexadecimal digits stays as it is.
// The result is raw bytes, which need not be UTF-8.
std::string percent_decode(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF): to_utf8_lossy would return them unchanged.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Returns the bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD (the WHATWG
// "decode without BOM" rule, which browsers and the URL standard use).
std::string to_utf8_lossy(std::string_view bytes);

// ASCII-only case folding; other bytes pass through unchanged.
std::string to_ascii_upper(std::string_view text);

}  // namespace tavelorn::common
