// Semantic Versioning 2.0.0: parsing a version text into its numbers and its pre-release and build
// parts.
#include "config/application_context.hpp"

#include <algorithm>
#include <charconv>

namespace tavelorn::config {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// A numeric identifier: "0" or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> parse_numeric(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers, each non-empty and made of [0-9A-Za-z-]. Pre-release identifiers that
// are all digits must not have a leading zero; build identifiers may.
bool valid_identifiers(std::string_view s, bool pre_release) {
  for (;;) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (pre_release && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The core holds no hyphen, so the first one opens the pre-release part.
  if (const std::size_t hyphen = text.find('-'); hyphen != std::string_view::npos) {
    const std::string_view pre = text.substr(hyphen + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    v.pre = std::string(pre);
    text = text.substr(0, hyphen);
  }

  std::uint64_t* const fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> number = parse_numeric(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return v;
}

}  // namespace tavelorn::config
