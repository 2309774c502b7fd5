// Status commands: companion plugin status, site profile, running and finished jobs, crawled posts.
#include "commands/command_table.hpp"
#include "replies/site_replies.hpp"
#include "app/app_state.hpp"
#include "app/jobs.hpp"
#include "commands/sites/site_commands.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/site_profiles.hpp"
#include "wordpress/plugin_status.hpp"

namespace orvane {

namespace {

CommandReply get_plugin_status(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto status = site_plugin_status(*ctx.state, *site_id);
  if (!status) return tl::unexpected(status.error());
  return to_json(*status);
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

CommandReply get_finished_jobs(CommandContext& ctx) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& job : list_finished_jobs(*ctx.state)) {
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
  // An item WordPress no longer publishes is no post of the site, though its row is kept.
  for (const auto& p : *posts)
    if (!p.unpublished)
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
  table.set("get_finished_jobs", get_finished_jobs);
  table.set("get_site_posts", get_site_posts);
}

}  // namespace orvane
