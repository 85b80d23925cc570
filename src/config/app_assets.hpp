#pragma once

#include "config/embedded_assets.hpp"

namespace tavelorn::config {

// The built web interface, generated from web/dist when the program is built.
const EmbeddedAssetTables& app_asset_tables();

}  // namespace tavelorn::config
