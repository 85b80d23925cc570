#pragma once

#include <string_view>

namespace tavelorn::workspace {

// Strict UTF-8: shortest forms only, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF,
// no truncated sequence. A byte-order mark is an ordinary character.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace tavelorn::workspace
