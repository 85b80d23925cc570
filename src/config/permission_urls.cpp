// The fetch addresses: a parser of absolute http and https addresses that refuses anything readers
// could take apart differently, the URL patterns of the fetch bridge's scope, and the fetch check.

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "common/text.hpp"
#include "config/permission_urls.hpp"

namespace tavelorn::config {
namespace {

using Json = nlohmann::ordered_json;

// The loopback service a fetch may reach beside the teaching service, by name and by address.
constexpr std::string_view kLoopbackFetchPatterns[] = {"http://localhost:3000/*", "http://127.0.0.1:3000/*"};

struct HttpUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv4 address in dotted decimal; IPv6 in brackets
  std::uint16_t port = 0;
  std::string path;  // begins with "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One part of an IPv4 address as browsers read it: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    unsigned digit;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && to_lower(c) >= 'a' && to_lower(c) <= 'f') {
      digit = static_cast<unsigned>(to_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);  // past any valid value
  }
  return value;
}

// A host whose last label is a number is an IPv4 address, in any of the forms a browser accepts
// ("127.1", "0x7f.0.0.1", "2130706433"); it becomes dotted decimal, or fails.
enum class Ipv4Result { not_an_address, invalid };
std::variant<std::string, Ipv4Result> parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  const bool numeric_last =
      (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) ||
      (last.size() >= 2 && last[0] == '0' && to_lower(last[1]) == 'x' && parse_ipv4_number(last).has_value());
  if (!numeric_last) return Ipv4Result::not_an_address;
  if (parts.size() > 4) return Ipv4Result::invalid;

  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return Ipv4Result::invalid;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Ipv4Result::invalid;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return Ipv4Result::invalid;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

std::optional<std::string> parse_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    const std::string inner(host.substr(1, host.size() - 2));
    if (!std::all_of(inner.begin(), inner.end(), [](char c) {
          return is_digit(c) || (to_lower(c) >= 'a' && to_lower(c) <= 'f') || c == ':' || c == '.';
        }))
      return std::nullopt;
    in6_addr address;
    char text[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
    if (!inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
    return "[" + std::string(text) + "]";
  }
  // Plain names only: a percent sign, a non-ASCII byte or any delimiter could make another program
  // read a different host out of the same text.
  if (!std::all_of(host.begin(), host.end(),
                   [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; }))
    return std::nullopt;
  const auto ipv4 = parse_ipv4_host(host);
  if (const auto* text = std::get_if<std::string>(&ipv4)) return *text;
  if (std::get<Ipv4Result>(ipv4) == Ipv4Result::invalid) return std::nullopt;
  return common::to_ascii_lower(host);
}

// Percent-encodes the bytes of `text` that `encode` selects and every byte outside ASCII.
template <typename Predicate>
std::string percent_encode(std::string_view text, Predicate encode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || encode(c)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || common::to_ascii_lower(segment) == "%2e";
}
bool is_double_dot(std::string_view segment) {
  const std::string s = common::to_ascii_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Resolves "." and ".." segments the way a browser does; the result begins with "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::string_view rest = path.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string result;
  for (const std::string_view segment : out) {
    result += '/';
    result += segment;
  }
  return result.empty() ? "/" : result;
}

// An absolute http or https URL with a plain host, in the one form that every reader of it agrees
// on. Refuses rather than repairs anything that readers could take apart differently.
std::optional<HttpUrl> parse_http_url(std::string_view text) {
  // No spaces, control characters or backslashes anywhere: browsers strip or reinterpret them.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '\\') return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  HttpUrl url;
  url.scheme = common::to_ascii_lower(text.substr(0, colon));
  const std::optional<std::uint16_t> default_port_of_scheme = default_port(url.scheme);
  if (!default_port_of_scheme) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user information

  std::string_view host = authority;
  std::string_view port;
  const std::size_t port_colon =
      authority.starts_with("[") ? authority.find(':', authority.find(']')) : authority.find(':');
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  const std::optional<std::string> parsed_host = parse_host(host);
  if (!parsed_host) return std::nullopt;
  url.host = *parsed_host;
  url.port = *default_port_of_scheme;
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    const std::size_t significant = port.find_first_not_of('0');
    const std::string_view digits = significant == std::string_view::npos ? "0" : port.substr(significant);
    if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
  }

  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1),
                                  [](char c) { return c == '"' || c == '<' || c == '>' || c == '`'; });
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1),
                               [](char c) { return c == '"' || c == '<' || c == '>' || c == '\''; });
    rest = rest.substr(0, question);
  }
  const std::string path = rest.empty() ? "/" : remove_dot_segments(rest);
  url.path = percent_encode(
      path, [](char c) { return c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}'; });
  return url;
}

std::string serialize(const HttpUrl& url) {
  std::string text = url.scheme + "://" + url.host;
  if (url.port != default_port(url.scheme)) text += ":" + std::to_string(url.port);
  text += url.path;
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

// "scheme://host[:port]/path": scheme, host and port must equal those of the address; in the path
// "*" stands for any run of characters. Query and fragment are not part of a pattern and never
// count. Host wildcards and the other pattern syntax are not supported; such a pattern does not
// compile.
struct UrlPattern {
  std::string scheme;
  std::string host;
  std::uint16_t port;
  std::string path;
};

std::optional<UrlPattern> parse_url_pattern(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::size_t path_start = text.find('/', separator + 3);
  if (path_start == std::string_view::npos) return std::nullopt;
  const std::string_view path = text.substr(path_start);
  if (path.find_first_of(":(){}+?#\\") != std::string_view::npos) return std::nullopt;
  if (!std::all_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
      }))
    return std::nullopt;
  const std::optional<HttpUrl> origin = parse_http_url(text.substr(0, path_start));
  if (!origin || origin->query || origin->fragment) return std::nullopt;
  return UrlPattern{
      .scheme = origin->scheme, .host = origin->host, .port = origin->port, .path = std::string(path)};
}

bool path_matches(std::string_view pattern, std::string_view path) {
  std::size_t p = 0, s = 0, star = std::string_view::npos, star_s = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_s = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool pattern_matches(const UrlPattern& pattern, const HttpUrl& url) {
  return pattern.scheme == url.scheme && pattern.host == url.host && pattern.port == url.port &&
         path_matches(pattern.path, url.path);
}

// The URL pattern of a scope value ({"url": pattern}); nothing for any other value.
std::optional<UrlPattern> url_pattern_of(const ScopeValue& value) {
  if (!value.is_object()) return std::nullopt;
  const auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return std::nullopt;
  return parse_url_pattern(url->get_ref<const std::string&>());
}

}  // namespace

std::vector<ScopeValue> fetch_scope_values(std::string_view service_origin) {
  // The origin must be scheme://host[:port] alone: it is used as a prefix everywhere.
  const std::size_t separator = service_origin.find("://");
  if (!parse_http_url(service_origin) || separator == std::string_view::npos ||
      service_origin.find_first_of("/?#", separator + 3) != std::string_view::npos)
    throw std::invalid_argument("the service origin \"" + std::string(service_origin) +
                                "\" is not an http or https origin");

  std::vector<ScopeValue> values;
  values.push_back(Json::object({{"url", std::string(service_origin) + "/*"}}));
  for (const std::string_view pattern : kLoopbackFetchPatterns)
    values.push_back(Json::object({{"url", std::string(pattern)}}));
  for (const ScopeValue& value : values)
    if (!url_pattern_of(value))
      throw std::invalid_argument("the fetch address pattern " + value.dump() + " does not compile");
  return values;
}

FetchUrlCheck resolve_fetch_url(const PermissionAuthority& authority, std::string_view command_key,
                                std::string_view url) {
  FetchUrlCheck check;
  const std::optional<HttpUrl> address = parse_http_url(url);
  if (address) {
    const ScopeEntry scope = command_scope_values(authority, command_key);
    // A denied value that is not a usable pattern refuses everything rather than nothing.
    const bool denied = std::any_of(scope.deny.begin(), scope.deny.end(), [&](const ScopeValue& value) {
      const std::optional<UrlPattern> pattern = url_pattern_of(value);
      return !pattern || pattern_matches(*pattern, *address);
    });
    const bool allowed = std::any_of(scope.allow.begin(), scope.allow.end(), [&](const ScopeValue& value) {
      const std::optional<UrlPattern> pattern = url_pattern_of(value);
      return pattern && pattern_matches(*pattern, *address);
    });
    if (allowed && !denied) {
      check.allowed = true;
      check.url = serialize(*address);
      return check;
    }
  }
  check.refusal = "url not allowed on the configured scope: " + std::string(url);
  return check;
}

std::optional<std::string> check_fetch_url(const PermissionAuthority& authority, std::string_view command_key,
                                           std::string_view url) {
  FetchUrlCheck check = resolve_fetch_url(authority, command_key, url);
  if (check.allowed) return std::nullopt;
  return std::move(check.refusal);
}

}  // namespace tavelorn::config
