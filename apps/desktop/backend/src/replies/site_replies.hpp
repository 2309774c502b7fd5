#pragma once
// Reply records of the site, crawl, plugin-status, profile and post commands.
// Each `to_json` writes the keys below in this order (PluginStatus: see there), every key always,
// absent values as null.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/builder_support.hpp"
#include "replies/json_values.hpp"

namespace orvane {

// A connected site; the application password is never part of it.
struct SiteInfo {
  std::string id;
  std::string name;
  std::string base_url;
  std::string username;
  std::optional<std::string> last_crawl_at;
  std::string created_at;
  std::int64_t post_count = 0;
};

struct CrawlResult {
  std::string site_id;
  std::int32_t posts_crawled = 0;
  std::int32_t pages_crawled = 0;
  std::int32_t total_content = 0;
  std::int32_t builder_posts_enriched = 0;
  bool plugin_installed = false;
  // Approved suggestions withdrawn because a post left the public site, and those given back because it is
  // public again, each with what the user is told of them; the stored items whose read by id failed, told
  // likewise (each notice absent when there is nothing to tell, and by default).
  std::int32_t approved_withdrawn = 0;
  std::optional<std::string> withdrawal_notice{};
  std::int32_t approved_returned = 0;
  std::optional<std::string> returned_notice{};
  std::optional<std::string> unchecked_notice{};
  // Of `total_content`, the items the password's user may not edit. Not part of the reply: the sync reads it.
  std::int32_t view_only_items = 0;
};

struct ConnectionTestResult {
  bool success = false;
  std::optional<std::string> user_name;
  std::optional<std::string> error;
};

// The companion plugin's state and builder flags. The JSON form writes "installed" and
// "plugin_version" first, then the flags, "checked_at" and "builder_post_count".
struct PluginStatus : BuilderSupport {
  bool installed = false;
  std::optional<std::string> plugin_version;
  std::optional<std::string> checked_at;
  std::int32_t builder_post_count = 0;
};

struct SiteProfileInfo {
  std::string site_id;
  std::string detected_type;
  std::optional<std::string> niche;
  std::optional<std::string> audience;
  std::optional<std::string> tone;
  std::optional<std::string> themes;
  std::optional<double> ai_confidence;
  std::string analyzed_at;
};

struct PostSummary {
  std::int64_t id = 0;
  std::string title;
  std::string permalink;
  std::string post_type;
  std::int32_t word_count = 0;
  std::int32_t internal_link_count = 0;
  std::int32_t external_link_count = 0;
};

nlohmann::ordered_json to_json(const SiteInfo& site);
nlohmann::ordered_json to_json(const CrawlResult& result);
nlohmann::ordered_json to_json(const ConnectionTestResult& result);
nlohmann::ordered_json to_json(const PluginStatus& status);
nlohmann::ordered_json to_json(const SiteProfileInfo& profile);
nlohmann::ordered_json to_json(const PostSummary& post);

}  // namespace orvane
