#pragma once
// Table `site_plugin_capabilities`: per site, what the companion plugin reported at its last check.
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/connection.hpp"

namespace orvane {

struct SitePluginCapabilities {
  std::string site_id;
  std::optional<std::string> plugin_version;
  bool supports_bricks = false;
  bool supports_elementor = false;
  bool supports_wpbakery = false;
  bool supports_beaver = false;
  bool bricks_detected = false;
  bool elementor_detected = false;
  bool wpbakery_detected = false;
  bool beaver_detected = false;
  std::string checked_at;

  bool operator==(const SitePluginCapabilities&) const = default;
};

// Absent when the site's plugin was never checked.
DbResult<std::optional<SitePluginCapabilities>> get_plugin_capabilities(DbConnection& db,
                                                                        std::string_view site_id);
// Replaces the site's row whole (an absent version clears the stored one).
DbResult<void> upsert_plugin_capabilities(DbConnection& db, const SitePluginCapabilities& caps);

}  // namespace orvane
