// The release the update server offers: reading its answer, filling in the endpoint addresses,
// and the precedence of semantic versions that decides whether a release is newer.

#include "host/bridges/updater_release.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/bridges/curl_library.hpp"
#include "host/ipc.hpp"

namespace tavelorn::host {
namespace updates {
namespace {

// Lets curl's own URL parser decide. Without the curl library, or without a URL handle from it, no
// address is accepted.
bool is_http_url(const std::string& text) {
  const curl::Library* library = curl::library();
  CURLU* url = library ? library->url() : nullptr;
  if (!url) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  // With no flags set, curl does not guess a missing scheme, so "example.org/app" is refused. The
  // chain stops at the first failure and leaves the later pointers null.
  const bool parsed = curl::api().url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
                      curl::api().url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl::api().url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  // parsed must be tested first, since scheme may still be null when it is false.
  const bool ok = parsed && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
  // Both strings were allocated by curl and must go back to its free, which accepts the null of a
  // step that failed.
  curl::api().free(scheme);
  curl::api().free(host);
  curl::api().url_cleanup(url);
  return ok;
}

}  // namespace

// Checks the fields one after another and reports the first that is wrong, so a Release is
// returned only when all of them passed.
common::Result<Release> read_release(const std::string& body) {
  const std::string prefix = "the update server's answer is not valid: ";
  // With exceptions turned off, malformed text gives a discarded value, which the next check
  // catches.
  const Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    return common::fail(prefix + "it is not a JSON object");
  }
  // Points into answer rather than copying, and gives null both for a missing key and for a value
  // that is not a string.
  const auto text = [&](const char* key) -> const std::string* {
    const auto found = answer.find(key);
    return found != answer.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  // False means a value of the wrong type. A missing key and an explicit null both succeed and
  // leave out empty.
  const auto optional_text = [&](const char* key, std::optional<std::string>& out) {
    const auto found = answer.find(key);
    if (found == answer.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
  };
  Release release;
  const std::string* version = text("version");
  if (!version || !config::parse_semver(*version)) {
    return common::fail(prefix + "\"version\" must be a semantic version");
  }
  release.version = *version;
  const std::string* url = text("url");
  if (!url || !is_http_url(*url)) {
    return common::fail(prefix + "\"url\" must be an http or https address");
  }
  release.url = *url;
  const std::string* signature = text("signature");
  if (!signature || signature->empty()) {
    return common::fail(prefix + "\"signature\" must be a text");
  }
  release.signature = *signature;
  if (!optional_text("notes", release.notes) || !optional_text("date", release.date)) {
    return common::fail(prefix + "\"notes\" and \"date\" must be texts or null");
  }
  return release;
}

std::string fill_endpoint(std::string url, const UpdaterOptions& options) {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"{{target}}", &options.target},
      {"{{arch}}", &options.arch},
      {"{{current_version}}", &options.current_version},
  };
  // (Without the library nothing is fetched from it, so it is left as it is.)
  const curl::Library* library = curl::library();
  if (!library) return url;
  for (const auto& [placeholder, value] : fields) {
    // Escaping keeps a value from changing the address around it: version "1.2.0+5" goes in as
    // "1.2.0%2B5".
    char* escaped = curl::api().easy_escape(nullptr, value->c_str(), static_cast<int>(value->size()));
    const std::string replacement = escaped ? escaped : "";
    curl::api().free(escaped);
    // The search resumes behind the inserted text, so a value is not searched again for its own
    // placeholder. Escaped values contain no braces, so they cannot form a later placeholder
    // either.
    for (std::size_t at = url.find(placeholder); at != std::string::npos;
         at = url.find(placeholder, at + replacement.size())) {
      url.replace(at, placeholder.size(), replacement);
    }
  }
  return url;
}

}  // namespace updates

// The first difference decides: 1.10.0 ranks above 1.9.3 because 10 > 9 as numbers. With equal
// numbers, 2.0.0-beta against 2.0.0 compares false with true and gives -1.
int compare_versions(const config::SemVer& a, const config::SemVer& b) {
  const auto three_way = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (const int c = three_way(a.major, b.major)) return c;
  if (const int c = three_way(a.minor, b.minor)) return c;
  if (const int c = three_way(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return three_way(a.pre.empty(), b.pre.empty());
  // Both versions have a pre-release part from here on. It is compared one dot-separated
  // identifier at a time.
  std::string_view x = a.pre, y = b.pre;
  for (;;) {
    // For "beta.2" and "beta.11" the first round finds "beta" equal; the second compares "2" with
    // "11", where the shorter number is smaller, and returns -1.
    const std::string_view xi = x.substr(0, x.find('.')), yi = y.substr(0, y.find('.'));
    const auto numeric = [](std::string_view s) {
      return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    int c = 0;
    if (numeric(xi) && numeric(yi)) {
      // No leading zeros: the longer number is the larger one.
      c = xi.size() != yi.size() ? three_way(xi.size(), yi.size()) : three_way(xi.compare(yi), 0);
    } else if (numeric(xi) != numeric(yi)) {
      c = numeric(xi) ? -1 : 1;  // numeric identifiers come first
    } else {
      // Compared by character code, so capitals come before small letters: "Beta" ranks below
      // "alpha".
      c = three_way(xi.compare(yi), 0);
    }
    if (c) return c;
    // An identifier shorter than what remains means that a dot and more follow. When only one side
    // goes on, it ranks higher: "alpha" against "alpha.1" gives -1. When both end here, the result
    // is 0.
    const bool x_more = xi.size() < x.size(), y_more = yi.size() < y.size();
    if (!x_more || !y_more) return three_way(x_more, y_more);
    // The extra one skips the dot.
    x.remove_prefix(xi.size() + 1);
    y.remove_prefix(yi.size() + 1);
  }
}

}  // namespace tavelorn::host
