#include "wordpress/crawl.hpp"

#include <fmt/format.h>

#include "wordpress/plugin_cache.hpp"
#include "logging/logger.hpp"
#include "parser/html.hpp"
#include "parser/unicode_text.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "wordpress/permalink_index.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib::commands::crawl";
constexpr const char* kPhase = "crawling";

std::uint32_t u32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

// Stores one listed item with its links; an error text only when the post row cannot be written.
TextResult<std::int32_t> store_item(AppState& state, const Site& site, const WpPost& item,
                                    const wp::PermalinkIndex& permalinks) {
  DbConnection& db = *state.db;
  const ParsedHtml parsed = parse_html(item.content.rendered, site.base_url);

  Post post;
  post.id = item.id;
  post.site_id = site.id;
  post.type = item.type;
  post.title = item.title.rendered;
  post.permalink = item.link;
  post.content_raw = item.content.rendered;
  post.content_clean = parsed.text;
  post.word_count = static_cast<std::int32_t>(parsed.word_count);
  post.internal_link_count = static_cast<std::int32_t>(parsed.internal_link_count);
  post.external_link_count = static_cast<std::int32_t>(parsed.external_link_count);
  post.incoming_internal_links = 0;
  post.wp_modified_gmt = item.modified_gmt;
  post.last_synced_at = utc_now_rfc3339();
  if (auto stored = upsert_post(db, post); !stored) return tl::unexpected(db_error_text(stored.error()));

  if (auto deleted = delete_post_links(db, site.id, item.id); !deleted)
    log::warn(kTarget, "Failed to delete existing links for post {}: {}", item.id, deleted.error().description());

  for (const auto& link : parsed.links) {
    ExistingLink row;
    row.id = new_uuid_v4();
    row.site_id = site.id;
    row.source_post_id = item.id;
    if (link.is_internal) row.target_post_id = permalinks.find(link.url, item.link);
    row.target_url = link.url;
    row.anchor_text = link.anchor_text;
    row.is_internal = link.is_internal;
    row.created_at = utc_now_rfc3339();
    if (auto stored = upsert_existing_link(db, row); !stored)
      log::warn(kTarget, "Failed to store existing link for post {}: {}", item.id, stored.error().description());
  }
  return static_cast<std::int32_t>(parsed.word_count);
}

SitePluginCapabilities empty_capabilities(const std::string& site_id) {
  SitePluginCapabilities caps;
  caps.site_id = site_id;
  caps.checked_at = utc_now_rfc3339();
  return caps;
}

// Checks the companion plugin and caches its answer; true when it is installed and healthy.
bool check_and_cache_plugin(AppState& state, const Site& site, const WpClient& client) {
  DbConnection& db = *state.db;
  auto check = client.check_plugin();
  SitePluginCapabilities caps = empty_capabilities(site.id);
  if (!check) {
    log::warn(kTarget, "Plugin check failed (treating as not installed): {}", check.error());
    if (auto w = upsert_plugin_capabilities(db, caps); !w)
      log::warn(kTarget, "Failed to cache plugin capabilities after check failure: {}", w.error().description());
    return false;
  }
  if (!*check) {
    log::info(kTarget, "Orvane Helper plugin not installed on {}", site.base_url);
  } else if (!(*check)->ok) {
    log::warn(kTarget, "Orvane Helper responded but reported unhealthy state (ok=false) on {}", site.base_url);
    caps.plugin_version = (*check)->plugin_version;
  } else {
    record_reported_capabilities(**check, caps);
  }
  if (auto w = upsert_plugin_capabilities(db, caps); !w)
    log::warn(kTarget, "Failed to cache plugin capabilities: {}", w.error().description());
  if (!*check || !(*check)->ok) return false;
  log::info(kTarget, "Orvane Helper plugin detected: v{} bricks_support={} bricks_detected_on_site={}",
            (*check)->plugin_version.value_or("unknown"), caps.supports_bricks, caps.bricks_detected);
  return true;
}

// Replaces thin items' text by their page-builder text; returns how many were enriched.
std::int32_t enrich_from_builder(AppState& state, const Site& site, const WpClient& client,
                                 const std::vector<std::int64_t>& candidates, ProgressReporter& reporter) {
  DbConnection& db = *state.db;
  const auto m = static_cast<std::uint32_t>(candidates.size());
  reporter.report(kPhase, 0, m, fmt::format("Fetching builder content for {} pages...", m));
  std::int32_t enriched = 0;
  for (std::uint32_t j = 1; j <= m; ++j) {
    const std::int64_t id = candidates[j - 1];
    auto reply = client.get_builder_content(id);
    if (!reply) {
      log::warn(kTarget, "Plugin content fetch failed for post {}: {}", id, reply.error());
    } else if (!*reply) {
      log::warn(kTarget, "Plugin present but endpoint 404 for post {}", id);
    } else if (const auto& content = **reply;
               content.word_count >= BUILDER_MIN_WORDS && !text::is_blank(content.plain_text)) {
      if (auto w = set_post_clean_content(db, site.id, id, content.plain_text, content.word_count); !w) {
        log::warn(kTarget, "Failed to update clean content for post {}: {}", id, w.error().description());
        continue;
      }
      if (auto w = set_post_builder_type(db, site.id, id, normalize_builder_type(content.builder)); !w)
        log::warn(kTarget, "Failed to update builder_type for post {}: {}", id, w.error().description());
      ++enriched;
      log::info(kTarget, "Plugin enriched post {} (builder={}, {} words)", id, content.builder, content.word_count);
    }
    if ((j - 1) % 5 == 0 || j == m) reporter.report(kPhase, j, m, fmt::format("Builder content {}/{}", j, m));
  }
  return enriched;
}

}  // namespace

std::optional<std::string> normalize_builder_type(std::string_view builder) {
  for (const char* known : {"elementor", "wpbakery", "bricks", "beaver"})
    if (builder == known) return std::string(known);
  return std::nullopt;
}

TextResult<CrawlResult> crawl_site_content(AppState& state, std::string_view site_id, ProgressReporter& reporter,
                                           const WpClientOptions& client_options) {
  auto site_row = db_error_text(get_site_by_id(*state.db, site_id));
  if (!site_row) return tl::unexpected(site_row.error());
  if (!*site_row) return tl::unexpected(std::string("Site not found"));
  const Site site = std::move(**site_row);

  auto password = get_secret(*state.db, state.secret_service, fmt::format("wp_password_{}", site_id));
  if (!password) return tl::unexpected(password.error());
  if (!*password) return tl::unexpected(std::string("Password not found. Please delete and re-add the site."));
  log::info(kTarget, "Password retrieved for site: {}", site_id);

  const WpClient client(site.base_url, site.username, std::move(**password), client_options);

  reporter.report(kPhase, 0, 0, "Fetching posts...");
  auto posts = client.get_all_posts([&](std::uint32_t page, std::int64_t total) {
    reporter.report(kPhase, page, u32(total), fmt::format("Fetching posts page {}/{}", page, u32(total)));
  });
  if (!posts) return tl::unexpected(fmt::format("Failed to fetch posts: {}", posts.error()));

  reporter.report(kPhase, 0, 0, "Fetching pages...");
  auto pages = client.get_all_pages([&](std::uint32_t page, std::int64_t total) {
    reporter.report(kPhase, page, u32(total), fmt::format("Fetching pages page {}/{}", page, u32(total)));
  });
  if (!pages) return tl::unexpected(fmt::format("Failed to fetch pages: {}", pages.error()));

  std::vector<const WpPost*> items;
  items.reserve(posts->size() + pages->size());
  wp::PermalinkIndex permalinks;
  for (const auto* list : {&*posts, &*pages})
    for (const auto& item : *list) {
      items.push_back(&item);
      permalinks.add(item.link, item.id);
    }
  const auto n = static_cast<std::uint32_t>(items.size());
  reporter.report(kPhase, 0, n, "Parsing content...");

  std::vector<std::int64_t> builder_candidates;
  for (std::uint32_t i = 1; i <= n; ++i) {
    const WpPost& item = *items[i - 1];
    auto words = store_item(state, site, item, permalinks);
    if (!words) return tl::unexpected(words.error());
    if (*words < BUILDER_MIN_WORDS) builder_candidates.push_back(item.id);
    if ((i - 1) % 10 == 0 || i == n) reporter.report(kPhase, i, n, fmt::format("Parsing {}/{} items", i, n));
  }

  const bool plugin_installed = check_and_cache_plugin(state, site, client);
  std::int32_t enriched = 0;
  if (plugin_installed && !builder_candidates.empty())
    enriched = enrich_from_builder(state, site, client, builder_candidates, reporter);

  if (auto stamped = set_last_crawl(*state.db, site_id, utc_now_rfc3339()); !stamped)
    return tl::unexpected(db_error_text(stamped.error()));
  reporter.report(kPhase, n, n, "Crawl complete!");

  CrawlResult result;
  result.site_id = std::string(site_id);
  result.posts_crawled = static_cast<std::int32_t>(posts->size());
  result.pages_crawled = static_cast<std::int32_t>(pages->size());
  result.total_content = static_cast<std::int32_t>(n);
  result.builder_posts_enriched = enriched;
  result.plugin_installed = plugin_installed;
  return result;
}

}  // namespace orvane
