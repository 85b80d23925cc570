#include "terminal/unseen_output.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace tavelorn::terminal {
namespace {

constexpr std::uint8_t kEsc = 0x1b;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kLf = 0x0a;
constexpr std::uint8_t kCr = 0x0d;
constexpr std::uint8_t kTab = 0x09;

// A C1 control is U+0080..U+009F: 0xc2 followed by 0x80..0x9f in UTF-8.
bool c1_after(std::span<const std::uint8_t> data, std::size_t lead) {
  if (lead + 1 >= data.size()) return true;  // what follows is unknown
  return data[lead + 1] >= 0x80 && data[lead + 1] <= 0x9f;
}

// Whether any of a word's bytes is zero (the usual bit trick: exact as to whether there is one).
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
bool any_zero_byte(std::uint64_t word) {
  return ((word - kOnes) & ~word & kHighs) != 0;
}

bool plain(std::span<const std::uint8_t> data, std::size_t to) {
  const auto control = [&](std::size_t at) {
    const std::uint8_t byte = data[at];
    if (byte < 0x20) return byte != kLf && byte != kCr && byte != kTab;
    return byte == 0xc2 && c1_after(data, at);
  };
  std::size_t i = 0;
  // Eight bytes at a time while none of them is a control (its top three bits clear) or a C1 control's
  // lead byte; a word that holds one is looked at byte by byte.
  for (; i + 8 <= to; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data.data() + i, sizeof word);
    if (!any_zero_byte(word & (kOnes * 0xe0)) && !any_zero_byte(word ^ (kOnes * 0xc2))) continue;
    for (std::size_t j = i; j < i + 8; ++j) {
      if (control(j)) return false;
    }
  }
  for (; i < to; ++i) {
    if (control(i)) return false;
  }
  return true;
}

std::size_t find_byte(std::span<const std::uint8_t> data, std::uint8_t byte, std::size_t from) {
  if (from >= data.size()) return std::string_view::npos;
  const void* found = std::memchr(data.data() + from, byte, data.size() - from);
  return found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data.data())
               : std::string_view::npos;
}

}  // namespace

bool plain_text(std::span<const std::uint8_t> data) {
  return plain(data, data.size());
}

bool rests_after(std::span<const std::uint8_t> data, bool before) {
  std::size_t esc = std::string_view::npos;
  for (std::size_t i = data.size(); i-- > 0;) {
    if (data[i] == kEsc) {
      esc = i;
      break;
    }
  }
  const std::size_t from = esc == std::string_view::npos ? 0 : esc + 1;
  for (std::size_t at = find_byte(data, 0xc2, from); at != std::string_view::npos;
       at = find_byte(data, 0xc2, at + 1)) {
    if (c1_after(data, at)) return false;
  }
  if (esc == std::string_view::npos) return before;
  std::size_t at = esc + 1;
  if (at >= data.size()) return false;
  const std::uint8_t introducer = data[at];
  if (introducer == 0x5b) {  // CSI: parameters, intermediates, then a final byte
    ++at;
    while (at < data.size() && data[at] >= 0x30 && data[at] <= 0x3f) ++at;
    while (at < data.size() && data[at] >= 0x20 && data[at] <= 0x2f) ++at;
    return at < data.size() && data[at] >= 0x40 && data[at] <= 0x7e;
  }
  // An operating-system command ends at a bell (or at the ST, an escape of its own); other strings at the ST.
  if (introducer == 0x5d) return find_byte(data, kBel, at + 1) != std::string_view::npos;
  if (introducer == 0x50 || introducer == 0x58 || introducer == 0x5e || introducer == 0x5f) return false;
  while (at < data.size() && data[at] >= 0x20 && data[at] <= 0x2f) ++at;
  return at < data.size() && data[at] >= 0x30 && data[at] <= 0x7e;
}

void OutputWatch::watch(std::span<const std::uint8_t> piece) {
  if (piece.empty()) return;
  std::string joined;
  std::span<const std::uint8_t> data = piece;
  if (!carried_.empty()) {
    joined = std::move(carried_);
    carried_.clear();
    joined.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    data = {reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()};
  }
  for (std::size_t esc = find_byte(data, kEsc, 0); esc != std::string_view::npos;
       esc = find_byte(data, kEsc, esc + 1)) {
    sequence(data, esc);
  }
  at_rest_ = rests_after(data, at_rest_);
  whole_character_ = data.back() < 0x80;
}

void OutputWatch::sequence(std::span<const std::uint8_t> data, std::size_t esc) {
  if (esc + 1 < data.size() && data[esc + 1] == 0x63) {  // a full reset
    regions_[0] = regions_[1] = false;
    alternate_ = 0;
    return;
  }
  if (esc + 1 < data.size() && data[esc + 1] != 0x5b) return;
  std::size_t at = esc + 2;
  while (at < data.size() && data[at] >= 0x20 && data[at] <= 0x3f) ++at;
  if (at >= data.size()) {
    // Unfinished: read again with the next piece, unless it is longer than any this watch cares about.
    if (data.size() - esc <= 64) {
      carried_.assign(reinterpret_cast<const char*>(data.data() + esc), data.size() - esc);
    } else {
      regions_[0] = regions_[1] = true;
    }
    return;
  }
  if (data[at] < 0x20) {
    // A control inside the sequence, which the emulator carries out and goes on: not followed here.
    regions_[0] = regions_[1] = true;
    return;
  }
  const std::string_view body(reinterpret_cast<const char*>(data.data() + esc + 2), at - esc - 2);
  const char final = static_cast<char>(data[at]);
  if (final == 'r' && body.find_first_not_of("0123456789;") == std::string_view::npos) {
    const std::size_t semicolon = body.find(';');
    const std::string_view first = body.substr(0, semicolon);
    const std::string_view second =
        semicolon == std::string_view::npos ? std::string_view() : body.substr(semicolon + 1);
    const auto number = [](std::string_view text) {
      // As the page reads it: digits up to the next ';', anything else (or nothing) is 0; huge is huge.
      text = text.substr(0, text.find(';'));
      std::size_t value = 0;
      if (text.empty() || std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) {
        return text.empty() ? std::size_t{0} : SIZE_MAX;
      }
      return value;
    };
    const std::size_t top = number(first);
    const std::size_t bottom = number(second);
    regions_[alternate_] = top > 1 || (bottom != 0 && bottom < rows_);
  } else if (final == 'p' && body == "!") {
    regions_[alternate_] = false;  // a soft reset
  } else if ((final == 'h' || final == 'l') && body.starts_with('?')) {
    std::string_view modes = body.substr(1);
    bool screen = false;
    while (!modes.empty()) {
      const std::size_t end = modes.find(';');
      const std::string_view mode = modes.substr(0, end);
      screen = screen || mode == "47" || mode == "1047" || mode == "1049";
      modes = end == std::string_view::npos ? std::string_view() : modes.substr(end + 1);
    }
    if (screen) {
      alternate_ = final == 'h' ? 1 : 0;
      if (alternate_) regions_[1] = true;  // whatever the alternate screen had is not known
    }
  }
}

std::size_t unseen_prefix(std::span<const std::uint8_t> output, std::size_t keep) {
  if (keep == 0) return 0;
  std::size_t feeds = 0;
  std::size_t cut = 0;
  for (std::size_t at = output.size(); at-- > 0;) {
    const void* found = memrchr(output.data(), kLf, at + 1);
    if (!found) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - output.data());
    if (++feeds <= keep) continue;
    if (at > 0 && output[at - 1] == kCr) {
      cut = at + 1;
      break;
    }
  }
  if (cut == 0 || !plain(output, cut)) return 0;
  return cut;
}

}  // namespace tavelorn::terminal
