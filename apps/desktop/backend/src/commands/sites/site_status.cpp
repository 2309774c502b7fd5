// Status commands: companion plugin status, site profile, running jobs, crawled posts.
#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "replies/site_replies.hpp"
#include "app/app_state.hpp"
#include "app/jobs.hpp"
#include "wordpress/plugin_cache.hpp"
#include "commands/sites/site_commands.hpp"
#include "logging/logger.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/site_profiles.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "base/time.hpp"
#include "wordpress/client.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = kSitesLogTarget;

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
  const bool healthy = *check && (*check)->ok;
  if (healthy) record_reported_capabilities(**check, caps);
  if (auto written = upsert_plugin_capabilities(db, caps); !written)
    log::warn(kTarget, "Failed to cache plugin capabilities: {}", written.error().description());
  PluginStatus s = status_from_cache(caps, builder_posts);
  s.installed = healthy;
  s.checked_at = utc_now_rfc3339();
  return s;
}

CommandReply get_plugin_status(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  DbConnection& db = *ctx.state->db;

  auto builder_posts = count_builder_posts(db, *site_id);
  if (!builder_posts) return tl::unexpected(db_error_text(builder_posts.error()));
  auto site = get_site_by_id(db, *site_id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  if (!*site) return tl::unexpected(std::string("Site not found"));

  auto password = get_secret(db, ctx.state->secret_service, wp_password_entry(*site_id));
  if (password && *password) {
    if (auto live = live_status(db, **site, **password, *builder_posts)) return to_json(*live);
  }
  auto cached = get_plugin_capabilities(db, *site_id);
  if (!cached) return tl::unexpected(db_error_text(cached.error()));
  return to_json(status_from_cache(*cached, *builder_posts));
}

CommandReply get_site_profile(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto profile = load_site_profile(*ctx.state->db, *site_id);
  if (!profile) return tl::unexpected(db_error_text(profile.error()));
  if (!*profile) return nlohmann::ordered_json(nullptr);
  const auto& p = **profile;
  return to_json(SiteProfileInfo{p.site_id, p.detected_type, p.niche, p.audience, p.tone, p.themes, p.ai_confidence,
                                 p.analyzed_at});
}

CommandReply get_active_job(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto job = find_active_job(*ctx.state, *site_id);
  if (!job) return nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json j;
  to_json(j, *job);
  return j;
}

CommandReply get_all_active_jobs(CommandContext& ctx) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& job : list_active_jobs(*ctx.state)) {
    nlohmann::ordered_json j;
    to_json(j, job);
    out.push_back(std::move(j));
  }
  return out;
}

CommandReply get_site_posts(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto posts = list_site_posts(*ctx.state->db, *site_id);
  if (!posts) return tl::unexpected(db_error_text(posts.error()));
  auto out = nlohmann::ordered_json::array();
  for (const auto& p : *posts)
    out.push_back(to_json(PostSummary{p.id, p.title, p.permalink, p.type, p.word_count, p.internal_link_count,
                                      p.external_link_count}));
  return out;
}

}  // namespace

void register_site_status_commands(CommandTable& table) {
  table.set("get_plugin_status", get_plugin_status);
  table.set("get_site_profile", get_site_profile);
  table.set("get_active_job", get_active_job);
  table.set("get_all_active_jobs", get_all_active_jobs);
  table.set("get_site_posts", get_site_posts);
}

}  // namespace orvane
