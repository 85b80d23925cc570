/*
 * Builds per-application directory paths under GLib's per-user base directories, and creates a
 * given directory for its owner alone.
 */
#include "host/app_dirs.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/os_error.hpp"

namespace tavelorn::host {

std::string user_config_dir(const std::string& identifier) {
  return std::string(g_get_user_config_dir()) + "/" + identifier;
}

std::string user_data_dir(const std::string& identifier) {
  return std::string(g_get_user_data_dir()) + "/" + identifier;
}

std::string user_cache_dir(const std::string& identifier) {
  return std::string(g_get_user_cache_dir()) + "/" + identifier;
}

common::Result<std::string> ensure_private_dir(const std::string& path) {
  // An existing directory passes the first call with its mode unchanged, so chmod then sets 0700
  // on the last component; parents that already exist keep theirs.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0 || chmod(path.c_str(), 0700) != 0) {
    // Saved first, because building the message may overwrite errno.
    const int error = errno;
    return common::fail("cannot create " + path + ": " + common::os_error_text(error));
  }
  return path;
}

}  // namespace tavelorn::host
