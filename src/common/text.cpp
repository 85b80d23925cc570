/*
 * Byte-level text helpers for percent escapes, strict UTF-8, ASCII case and trimming.
 * decode_utf8_at() is the core: validation, lossy conversion and trimming step through text by
 * character lengths taken from it, which are at least 1 even for invalid bytes, so their loops
 * advance. The trimming functions return views into the caller's text and copy nothing, so that
 * text must outlive the result.
 */
#include "common/text.hpp"

#include <cstdint>

namespace tavelorn::common {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The character at `bytes[at]` as trimming sees it: bytes that do not form one are a single
// character of length 1 that is not white space.
Utf8Char trimming_char_at(std::string_view bytes, std::size_t at) noexcept {
  const Utf8Char decoded = decode_utf8_at(bytes, at);
  if (!decoded.valid) return {0xFFFD, 1, false};
  return decoded;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "%4" i + 2 is 2, not below the size 2, so the
    // percent sign is copied; "%41" passes and gives 4 * 16 + 1 = 65, "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Utf8Char decode_utf8_at(std::string_view bytes, std::size_t at) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  // Expected continuation count and the allowed range of the first continuation byte (which rules
  // out overlong forms, surrogates and code points above U+10FFFF).
  std::size_t need = 0;
  // What the narrowed limits stop: E0 9F BF would be U+07FF, which fits in two bytes; ED A0 80
  // would be U+D800, a surrogate; F4 90 80 80 would be U+110000.
  std::uint8_t low = 0x80, high = 0xBF;
  char32_t value = 0;
  // C0 and C1 could only begin overlong forms of ASCII, so the leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= bytes.size()) return {0xFFFD, k, false};
    const std::uint8_t next = byte(at + k);
    // For E2 82 41 this fails at k = 2, so the length is 2 and the 41 is decoded next as a
    // character of its own.
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {0xFFFD, k, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  return {value, need + 1, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8_at(bytes, i);
    out.append(c.valid ? bytes.substr(i, c.length) : kReplacement);
    i += c.length;
  }
  return out;
}

std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = trimming_char_at(text, i);
    if (!c.valid || !is_white_space(c.value)) break;
    i += c.length;
  }
  return text.substr(i);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  while (!text.empty()) {
    // The start of the last character: step back over continuation bytes (at most three).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Char last = trimming_char_at(text, start);
    // The decoded character must reach exactly to the end. For the bytes 20 80 the step back lands
    // on the space, whose length 1 leaves the stray 80 uncovered, so trimming stops instead of
    // dropping the 80 as if it were the space.
    if (start + last.length != text.size() || !last.valid || !is_white_space(last.value)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

}  // namespace tavelorn::common
