// Handing workspace entries and web addresses to the desktop: revealing an entry, opening a file
// or an allowed address with the desktop's opener.
#include "workspace/handoff.hpp"

#include <sys/stat.h>

#include <utility>

#include "common/os_error.hpp"
#include "workspace/confinement.hpp"
#include "workspace/fs_ops.hpp"

namespace tavelorn::workspace {
namespace {

common::Failure with_os(std::string_view message, int error) {
  return common::fail(std::string(message) + common::os_error_text(error));
}

}  // namespace

bool is_allowed_web_address(std::string_view url, std::string_view service_origin) {
  auto under = [url](std::string_view origin) {
    // An origin that is not configured allows nothing (an empty one would make "/" a prefix).
    if (origin.empty()) return false;
    if (!url.starts_with(origin)) return false;
    return url.size() == origin.size() || url[origin.size()] == '/';
  };
  if (service_origin.ends_with('/')) service_origin.remove_suffix(1);
  if (under(service_origin)) return true;
  for (std::string_view origin : kLoopbackOrigins) {
    if (under(origin)) return true;
  }
  return false;
}

common::Status reveal_local_entry(const RevealLocalEntryRequest& request, const HandOffSettings& settings) {
  std::string target;
  if (!request.relative) {
    auto root = canonical_path(request.root);
    if (!root) return common::fail(std::string(kWorkspaceFolderNotFound) + root.error());
    target = std::move(root).value();
  } else {
    auto resolved = resolve_workspace_path(request.root, *request.relative);
    if (!resolved) return resolved.failure();
    target = std::move(resolved).value();
  }

  if (show_items_on_session_bus({target}, settings.environment, settings.file_manager_wait)) return {};
  // Without a file manager on the bus: the folder that holds the entry.
  const std::string folder = split_parent(target).first;
  if (const int error = start_opener(folder, settings.environment))
    return with_os(kCannotOpenFileExplorer, error);
  return {};
}

common::Status open_local_file_external(std::string_view root, std::string_view relative,
                                        const HandOffSettings& settings) {
  auto resolved = resolve_workspace_path(root, relative);
  if (!resolved) return resolved.failure();
  struct stat attributes;
  if (!stat_path(resolved.value(), attributes) || !S_ISREG(attributes.st_mode)) {
    return common::fail(std::string(kPathIsNotAFile));
  }
  if (const int error = start_opener(resolved.value(), settings.environment)) {
    return with_os(kCannotOpenThisFile, error);
  }
  return {};
}

common::Status open_web_url(std::string_view url, const HandOffSettings& settings) {
  if (!is_allowed_web_address(url, settings.service_origin))
    return common::fail(std::string(kAddressNotAllowed));
  if (const int error = start_opener(std::string(url), settings.environment)) {
    return with_os(kCannotOpenBrowser, error);
  }
  return {};
}

}  // namespace tavelorn::workspace
