#pragma once
// Table `site_plugin_capabilities`: per site, what the companion plugin reported at its last check.
#include <optional>
#include <string>
#include <string_view>

#include "base/builder_support.hpp"
#include "storage/db/connection.hpp"

namespace orvane {

// One row: the site, the plugin's version (absent when no healthy check was recorded), the builder
// flags and the time of the check.
struct SitePluginCapabilities : BuilderSupport {
  std::string site_id;
  std::optional<std::string> plugin_version;
  std::string checked_at;

  bool operator==(const SitePluginCapabilities&) const = default;
};

// Absent when the site's plugin was never checked.
DbResult<std::optional<SitePluginCapabilities>> get_plugin_capabilities(DbConnection& db,
                                                                        std::string_view site_id);
// Replaces the site's row whole (an absent version clears the stored one).
DbResult<void> upsert_plugin_capabilities(DbConnection& db, const SitePluginCapabilities& caps);

}  // namespace orvane
