/*
 * Answers what the companion plugin of a site can do, preferring a live check over the stored row.
 * The builder post count and the site record are read first, and a failure in either ends the
 * call. With a stored password the plugin is asked and its answer written to the cache; otherwise,
 * or when the check fails, the cached row is used. Both paths build their reply through the same
 * conversion from a row.
 */
#include "wordpress/plugin_status.hpp"

#include <optional>
#include <string>

#include "logging/logger.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "base/builder_support.hpp"
#include "base/time.hpp"
#include "wordpress/client.hpp"
#include "wordpress/plugin_cache.hpp"
#include "wordpress/site_registry.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = kSitesLogTarget;

// No row gives a default status with just the post count. A row without a version gives not
// installed but keeps its check time, so "checked and not found" differs from "never checked".
PluginStatus status_from_cache(const std::optional<SitePluginCapabilities>& row, std::int32_t builder_posts) {
  PluginStatus s;
  s.builder_post_count = builder_posts;
  if (!row) return s;
  s.installed = row->plugin_version.has_value();
  s.plugin_version = row->plugin_version;
  builder_support(s) = builder_support(*row);
  s.checked_at = row->checked_at;
  return s;
}

// A live check's answer, cached for the site; absent when the check itself failed.
std::optional<PluginStatus> live_status(DbConnection& db, const Site& site, const std::string& password,
                                        std::int32_t builder_posts) {
  auto check = WpClient(site.base_url, site.username, password).check_plugin();
  if (!check) {
    log::warn(kTarget, "Plugin probe failed for {}: {} - falling back to cache", site.name, check.error());
    return std::nullopt;
  }
  SitePluginCapabilities caps;
  caps.site_id = site.id;
  caps.checked_at = utc_now_rfc3339();
  // A 404 (empty optional) and a reply whose ok is false both count as unhealthy. The row then
  // keeps its default capabilities and is still written, replacing what an earlier check had
  // stored.
  const bool healthy = *check && (*check)->ok;
  if (healthy) record_reported_capabilities(**check, caps);
  // A failed write is logged and the live answer is still returned.
  if (auto written = upsert_plugin_capabilities(db, caps); !written)
    log::warn(kTarget, "Failed to cache plugin capabilities: {}", written.error().description());
  PluginStatus s = status_from_cache(caps, builder_posts);
  // The row infers installation from the version, so a healthy plugin that reports none would
  // otherwise show as not installed.
  s.installed = healthy;
  s.checked_at = utc_now_rfc3339();
  return s;
}

}  // namespace

TextResult<PluginStatus> site_plugin_status(AppState& state, std::string_view site_id) {
  DbConnection& db = *state.db;
  auto builder_posts = count_builder_posts(db, site_id);
  if (!builder_posts) return tl::unexpected(db_error_text(builder_posts.error()));
  auto site = get_site_by_id(db, site_id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  if (!*site) return tl::unexpected(std::string("Site not found"));

  auto password = get_secret(db, state.secret_service, wp_password_entry(site_id));
  // A secret that cannot be read is handled like a missing one: no live check, and no error to the
  // caller.
  if (password && *password) {
    if (auto live = live_status(db, **site, **password, *builder_posts)) return *live;
  }
  auto cached = get_plugin_capabilities(db, site_id);
  if (!cached) return tl::unexpected(db_error_text(cached.error()));
  return status_from_cache(*cached, *builder_posts);
}

}  // namespace orvane
