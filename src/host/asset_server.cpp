/*
 * Turns a request path into an entry of the asset table and prepares what goes out with it: the
 * body, its content type and, for .html entries, the page's policy hashes. serve_asset normalises
 * the path to a key, tries that key and its fallbacks on the provider, and takes the type from the
 * bytes before the extension. complete_policy works on policy text alone: it splits it into
 * directives, adds the hashes and joins it again. The only shared data are constant tables.
 */
#include "host/asset_server.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/text.hpp"

namespace tavelorn::host {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The magic must stand exactly at offset. WEBP sits at 8, after the RIFF tag and its four-byte
// length. The sv literals keep zero bytes inside the magic, where a plain C string would end.
struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// Binary formats a web build can contain. Text formats are not sniffed: their extension decides.
constexpr std::array kSignatures = {
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/x-icon"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
    Signature{0, "OTTO"sv, "application/font-sfnt"},
    Signature{0, "wOFF"sv, "application/font-woff"},
    Signature{0, "wOF2"sv, "application/font-woff"},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
};

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

// Suffixes include their dot, so "app.mjs" does not match ".js" and the order of the entries does
// not matter.
constexpr std::array kExtensions = {
    Extension{".html", "text/html"},        Extension{".htm", "text/html"},
    Extension{".js", "text/javascript"},    Extension{".mjs", "text/javascript"},
    Extension{".css", "text/css"},          Extension{".json", "application/json"},
    Extension{".map", "application/json"},  Extension{".svg", "image/svg+xml"},
    Extension{".png", "image/png"},         Extension{".jpg", "image/jpeg"},
    Extension{".jpeg", "image/jpeg"},       Extension{".gif", "image/gif"},
    Extension{".webp", "image/webp"},       Extension{".ico", "image/x-icon"},
    Extension{".ttf", "font/ttf"},          Extension{".otf", "font/otf"},
    Extension{".woff", "font/woff"},        Extension{".woff2", "font/woff2"},
    Extension{".wasm", "application/wasm"}, Extension{".txt", "text/plain"},
    Extension{".md", "text/markdown"},      Extension{".xml", "application/xml"},
    Extension{".pdf", "application/pdf"},
};

// The views point into the policy's text, which must outlive them. Pieces that are blank after
// trimming spaces are dropped, so "a; ;b" gives "a" and "b".
std::vector<std::string_view> split_directives(std::string_view policy) {
  std::vector<std::string_view> directives;
  while (!policy.empty()) {
    const std::size_t end = policy.find(';');
    std::string_view directive = policy.substr(0, end);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) directives.push_back(directive);
    if (end == std::string_view::npos) break;
    policy.remove_prefix(end + 1);
  }
  return directives;
}

// Without a space, find returns npos and the whole directive is its name.
std::string_view directive_name(std::string_view directive) {
  return directive.substr(0, directive.find(' '));
}

}  // namespace

// For example "/a%20b//c/" loses its last slash, decodes to "/a b//c", loses its first slash and
// comes out as "/a b/c".
std::string asset_key_for_path(std::string_view request_path) {
  if (ends_with(request_path, "/")) request_path.remove_suffix(1);
  std::string path = common::to_utf8_lossy(common::percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // Empty parts ("a//b") are dropped; "." and ".." stay as they are and so never name a file:
  // the table is the whole file system here, and nothing resolves outside it.
  std::string key;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) {
      key += '/';
      key += part;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The key is empty when the path held nothing but slashes, as with "///".
  return key.empty() ? "/" : key;
}

std::optional<ServedAsset> serve_asset(const config::AssetProvider& provider, std::string_view request_path) {
  const std::string key = asset_key_for_path(request_path);
  // For "/docs" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html", and the
  // first one the provider has wins.
  const std::array candidates = {key, key + ".html", key + "/index.html", std::string("/index.html")};
  for (const std::string& candidate : candidates) {
    std::optional<config::Bytes> body = provider.fetch_asset(candidate);
    if (!body) continue;
    ServedAsset served;
    // The type is sniffed from the body, so this must come before the body is moved out below.
    served.content_type = content_type_for(candidate, *body);
    // The test is on the key that was found, so a request for "/docs" answered by "/docs.html"
    // still carries that page's hashes.
    if (ends_with(candidate, ".html")) served.policy_hashes = provider.policy_hashes(candidate);
    served.key = candidate;
    served.body = std::move(*body);
    return served;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> content) {
  for (const Signature& signature : kSignatures) {
    // The size test comes first so that memcmp stays inside the content: WEBP needs at least 12
    // bytes.
    if (content.size() >= signature.offset + signature.magic.size() &&
        std::memcmp(content.data() + signature.offset, signature.magic.data(), signature.magic.size()) == 0) {
      return std::string(signature.type);
    }
  }
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // The suffixes are lower case, so "LOGO.PNG" finds its type only through this copy.
  const std::string lower_name = common::to_ascii_lower(name);
  for (const Extension& extension : kExtensions) {
    if (ends_with(lower_name, extension.suffix)) return std::string(extension.type);
  }
  return "application/octet-stream";
}

std::string complete_policy(std::string_view policy, std::span<const config::PolicyHash> hashes) {
  std::vector<std::string> directives;
  // Owned copies, because the hashes are appended to them.
  for (const std::string_view directive : split_directives(policy)) directives.emplace_back(directive);

  auto find_directive = [&](std::string_view name) -> std::string* {
    for (std::string& directive : directives) {
      if (directive_name(directive) == name) return &directive;
    }
    return nullptr;
  };
  for (const config::PolicyHash& hash : hashes) {
    const std::string_view name = hash.kind == config::PolicyHash::Kind::script ? "script-src" : "style-src";
    std::string* directive = find_directive(name);
    // With "default-src 'self'" and one script hash H, the result is "default-src 'self';
    // script-src 'self' H". Later script hashes find the created directive and extend it.
    if (!directive) {
      std::string created(name);
      if (const std::string* fallback = find_directive("default-src")) {
        created += fallback->substr(std::string_view("default-src").size());
      }
      // The push may move the vector's strings, so fallback must have been read before it and
      // directive is taken again after it.
      directives.push_back(std::move(created));
      directive = &directives.back();
    }
    *directive += ' ';
    *directive += hash.source;
  }

  std::string out;
  for (const std::string& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

}  // namespace tavelorn::host
