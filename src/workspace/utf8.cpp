/*
 * Checks a byte string in one forward pass: each round skips a run of ASCII, then takes one whole
 * character, and the first byte that fits no pattern ends the walk with false. Empty input is
 * valid.
 */
#include "workspace/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavelorn::workspace {

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs dominate source files: skip them eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      // The copy avoids an unaligned read at p + i. The mask tests the top bit of all eight bytes,
      // so byte order does not matter.
      std::memcpy(&word, p + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The bound comes first, so a sequence cut off by the end, such as E2 82, is refused without
    // reading past it.
    auto continuation = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (!continuation(1)) return false;
      i += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (!continuation(1) || !continuation(2)) return false;
      const unsigned char second = p[i + 1];
      if (lead == 0xE0 && second < 0xA0) return false;  // overlong
      if (lead == 0xED && second > 0x9F) return false;  // surrogate
      i += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) return false;
      const unsigned char second = p[i + 1];
      if (lead == 0xF0 && second < 0x90) return false;  // overlong
      if (lead == 0xF4 && second > 0x8F) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;  // a stray continuation byte, C0/C1 (overlong) or F5..FF
    }
  }
  return true;
}

}  // namespace tavelorn::workspace
