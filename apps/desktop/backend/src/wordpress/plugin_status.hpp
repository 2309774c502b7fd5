#pragma once
// What the companion plugin of a site can do: asked live when the site's password is stored, else from the cache.
#include <string_view>

#include "app/app_state.hpp"
#include "base/app_error.hpp"
#include "replies/site_replies.hpp"

namespace orvane {

// The live check's answer (cached for the site) with the site's builder post count; the cached row when
// no password is stored or the check fails (warning "Plugin probe failed for {}: {} - falling back to cache").
// Errors: "Site not found", "Database error: {}".
TextResult<PluginStatus> site_plugin_status(AppState& state, std::string_view site_id);

}  // namespace orvane
