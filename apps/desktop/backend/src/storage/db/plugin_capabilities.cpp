#include "storage/db/plugin_capabilities.hpp"

#include "storage/db/table_access.hpp"

namespace orvane {

namespace {
DbResult<SitePluginCapabilities> row_to_capabilities(const Statement& row) {
  RowReader r(row);
  SitePluginCapabilities caps;
  caps.site_id = r.text(0);
  caps.plugin_version = r.optional_text(1);
  caps.supports_bricks = r.flag32(2);
  caps.supports_elementor = r.flag32(3);
  caps.supports_wpbakery = r.flag32(4);
  caps.supports_beaver = r.flag32(5);
  caps.bricks_detected = r.flag32(6);
  caps.elementor_detected = r.flag32(7);
  caps.wpbakery_detected = r.flag32(8);
  caps.beaver_detected = r.flag32(9);
  caps.checked_at = r.text(10);
  return r.finish(std::move(caps));
}
}  // namespace

DbResult<std::optional<SitePluginCapabilities>> get_plugin_capabilities(DbConnection& db,
                                                                        std::string_view site_id) {
  return query_row<SitePluginCapabilities>(
      db,
      "SELECT site_id, plugin_version, supports_bricks, supports_elementor, supports_wpbakery, supports_beaver, "
      "bricks_detected, elementor_detected, wpbakery_detected, beaver_detected, checked_at "
      "FROM site_plugin_capabilities WHERE site_id = ?1",
      row_to_capabilities, site_id);
}

DbResult<void> upsert_plugin_capabilities(DbConnection& db, const SitePluginCapabilities& c) {
  return execute_write(
      db,
      "INSERT INTO site_plugin_capabilities (site_id, plugin_version, supports_bricks, supports_elementor, "
      "supports_wpbakery, supports_beaver, bricks_detected, elementor_detected, wpbakery_detected, "
      "beaver_detected, checked_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)\n"
      "ON CONFLICT(site_id) DO UPDATE SET\n"
      "    plugin_version = excluded.plugin_version,\n"
      "    supports_bricks = excluded.supports_bricks,\n"
      "    supports_elementor = excluded.supports_elementor,\n"
      "    supports_wpbakery = excluded.supports_wpbakery,\n"
      "    supports_beaver = excluded.supports_beaver,\n"
      "    bricks_detected = excluded.bricks_detected,\n"
      "    elementor_detected = excluded.elementor_detected,\n"
      "    wpbakery_detected = excluded.wpbakery_detected,\n"
      "    beaver_detected = excluded.beaver_detected,\n"
      "    checked_at = excluded.checked_at",
      c.site_id, c.plugin_version, c.supports_bricks, c.supports_elementor, c.supports_wpbakery,
      c.supports_beaver, c.bricks_detected, c.elementor_detected, c.wpbakery_detected, c.beaver_detected,
      c.checked_at);
}

}  // namespace orvane
