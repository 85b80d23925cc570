#pragma once

// The updater: asks the update server whether a newer version of the program exists, and downloads,
// verifies and installs it on request.
//
//   check {}  → null when there is no newer version, else
//               {id, version, currentVersion, notes: text | null, date: text | null}
//   download_and_install {id, onEvent: event name | null} → null once the new program is in place.
//       While it runs, events go to the page under the name given as onEvent, in this order:
//       {event: "Started", data: {contentLength: bytes | null}} once, when the download begins;
//       {event: "Progress", data: {chunkLength: bytes}} for what arrived since the last one;
//       {event: "Finished"} once the whole package is in (before it is verified and installed).
//   download, install → kNotSupportedText (the interface uses download_and_install).
//
// The update server is asked at each endpoint in turn, with {{target}}, {{arch}} and
// {{current_version}} filled in, until one answers. It answers 204 when there is no update, or 200
// with {"version": semantic version, "notes": text | null, "date": text | null,
// "url": the package's http(s) address, "signature": base64 of the package's minisign signature
// file}. Only a version newer than the running one is offered.
//
// The package is the new program itself. It is written beside the installed program while it
// downloads, verified against the build's minisign key (key id, prehashed Ed25519 signature of the
// exact bytes received, and the signature of the trusted comment), and only then moved over the
// installed program in one rename. Any failure leaves the installed program as it was. Transfers
// run one at a time on a worker thread of their own.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "config/application_context.hpp"

namespace tavelorn::host {
class Application;

struct UpdaterOptions {
  // Update server addresses, with the placeholders {{target}}, {{arch}} and {{current_version}}.
  std::vector<std::string> endpoints;
  // Base64 of a minisign public-key file; empty: this build installs no updates.
  std::string pubkey;
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  // The program an install replaces; empty when it is not known (installs are refused).
  std::string install_path;
  std::string user_agent;

  // How long a connection may take to open.
  std::chrono::milliseconds connect_timeout{30'000};
  // How long a transfer may go without a byte moving before it fails.
  std::chrono::milliseconds stall_timeout{60'000};
  // The shortest time between two Progress events (what arrives meanwhile is added up).
  std::chrono::milliseconds progress_interval{50};
  std::size_t max_package_bytes = std::size_t{1} << 30;
  std::size_t max_answer_bytes = std::size_t{1} << 20;
  int max_redirections = 10;
};

// Semantic Versioning precedence: negative when a comes before b, 0 when they rank the same
// (build parts do not count), positive when a comes after b.
int compare_versions(const config::SemVer& a, const config::SemVer& b);

// The updater with the given settings (tests), or with the program's own: the endpoints and key of
// the configuration's "updater" settings, the running version, this machine's architecture and the
// running executable as found at start-up.
void add_updater_bridge(Application& app, UpdaterOptions options);
void add_updater_bridge(Application& app);

}  // namespace tavelorn::host
