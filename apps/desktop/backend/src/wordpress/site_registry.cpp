/*
 * Connects WordPress sites and summarises them for callers. Adding a site runs in a fixed order: a
 * live connection test, then the password into the secret store under an entry derived from a
 * fresh id, then the database row; a failure at one step ends the call with that step's text.
 * Listing and lookup read the stored rows and pair them with a post count.
 */
#include "wordpress/site_registry.hpp"

#include <fmt/format.h>

#include "logging/logger.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "wordpress/client.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = kSitesLogTarget;
constexpr const char* kPasswordMarker = "[stored]";

// The values are positional, so their order must match the fields of SiteInfo. The password marker
// is not passed on.
SiteInfo site_info(const Site& site, std::int64_t post_count) {
  return SiteInfo{site.id, site.name, site.base_url, site.username, site.last_crawl_at, site.created_at, post_count};
}

std::int64_t post_count_or_zero(DbConnection& db, const std::string& site_id) {
  auto count = count_site_posts(db, site_id);
  // The count's error is dropped here, so a 0 in a summary means either no posts or a failed
  // count.
  return count ? *count : 0;
}

}  // namespace

ConnectionTestResult test_site_connection(const std::string& url, const std::string& username,
                                          const std::string& app_password) {
  ConnectionTestResult result;
  auto user = WpClient(url, username, app_password).test_connection();
  if (user) {
    result.success = true;
    result.user_name = user->name;
  } else {
    result.error = user.error();
  }
  return result;
}

TextResult<SiteInfo> add_connected_site(AppState& state, const AddSiteRequest& request) {
  const WpClient client(request.url, request.username, request.app_password);
  if (auto user = client.test_connection(); !user) return tl::unexpected(fmt::format("Connection failed: {}", user.error()));

  DbConnection& db = *state.db;
  const std::string id = new_uuid_v4();
  const std::string entry = wp_password_entry(id);
  // Stored before the row, so a failure here leaves no site row without a password.
  if (auto stored = set_secret(db, state.secret_service, entry, request.app_password); !stored) return tl::unexpected(stored.error());
  log::info(kTarget, "Password stored for site: {}", id);

  Site site;
  site.id = id;
  site.name = request.name;
  site.base_url = client.base_url();
  site.username = request.username;
  // The row carries only this marker; the password itself went to set_secret under `entry`.
  site.app_password_encrypted = kPasswordMarker;
  site.created_at = utc_now_rfc3339();
  if (auto inserted = insert_site(db, site); !inserted) {
    // Without its row nothing can ever reach or remove this password again.
    if (auto removed = delete_secret(db, state.secret_service, entry); !removed)
      log::warn(kTarget, "Failed to delete password for site {}: {}", id, removed.error());
    return tl::unexpected(db_error_text(inserted.error()));
  }
  return site_info(site, 0);
}

TextResult<std::vector<SiteInfo>> list_site_infos(DbConnection& db) {
  auto sites = list_sites(db);
  if (!sites) return tl::unexpected(db_error_text(sites.error()));
  std::vector<SiteInfo> out;
  out.reserve(sites->size());
  for (const auto& site : *sites) out.push_back(site_info(site, post_count_or_zero(db, site.id)));
  return out;
}

TextResult<std::optional<SiteInfo>> find_site_info(DbConnection& db, std::string_view id) {
  auto site = get_site_by_id(db, id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  // An unknown id is a success holding an empty optional; only a failed query becomes an error.
  if (!*site) return std::optional<SiteInfo>();
  return std::optional<SiteInfo>(site_info(**site, post_count_or_zero(db, (*site)->id)));
}

}  // namespace orvane
