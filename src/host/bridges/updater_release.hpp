#pragma once

// The release the update server offers: its answer read and checked, and the endpoint addresses
// with their placeholders filled in.

#include <optional>
#include <string>

#include "common/result.hpp"
#include "host/bridges/updater.hpp"

namespace tavelorn::host::updates {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

// The server's answer, or what is wrong with it.
common::Result<Release> read_release(const std::string& body);

// The endpoint with {{target}}, {{arch}} and {{current_version}} replaced by the options' values,
// each escaped for an address.
std::string fill_endpoint(std::string url, const UpdaterOptions& options);

}  // namespace tavelorn::host::updates
