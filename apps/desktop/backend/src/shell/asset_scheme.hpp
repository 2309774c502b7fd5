#pragma once
// Serves the application origin's requests out of the embedded asset table.
#include <webkit2/webkit2.h>

#include "shell/assets.hpp"

namespace orvane::shell {

// Registers the application scheme on `context`, answered from `table` (which must outlive it),
// and marks it secure and CORS-enabled.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table);

}  // namespace orvane::shell
