#pragma once

#include <string>

#include "common/result.hpp"

namespace tavelorn::host {

// The application's own folders under the XDG base folders, named by its identifier.
std::string user_config_dir(const std::string& identifier);
std::string user_data_dir(const std::string& identifier);
std::string user_cache_dir(const std::string& identifier);

// Creates the folder and its missing parents, leaves it readable by its owner only, and returns the
// path; else the system's reason.
common::Result<std::string> ensure_private_dir(const std::string& path);

}  // namespace tavelorn::host
