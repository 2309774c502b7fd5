#pragma once
// Table `site_profiles`: one profile per site, from rules over its posts and, when a chat model
// took part, the model's niche, audience, tone, themes, content style and confidence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/connection.hpp"

namespace orvane {

struct SiteProfile {
  std::string site_id;
  std::string detected_type;
  bool has_products = false;
  bool has_blog = false;
  bool has_docs = false;
  std::optional<std::int32_t> avg_post_length;
  std::optional<std::int32_t> total_posts;
  std::optional<std::int32_t> total_pages;
  std::optional<std::int32_t> category_count;
  std::optional<std::int32_t> tag_count;
  std::optional<std::string> niche;
  std::optional<std::string> audience;
  std::optional<std::string> tone;
  std::optional<std::string> themes;
  std::optional<std::string> content_style;
  std::optional<double> ai_confidence;
  std::string analyzed_at;

  bool operator==(const SiteProfile&) const = default;
};

// Absent when the site has no profile.
DbResult<std::optional<SiteProfile>> load_site_profile(DbConnection& db, std::string_view site_id);
// Replaces the site's profile whole, absent model fields included.
DbResult<void> upsert_site_profile(DbConnection& db, const SiteProfile& profile);
DbResult<void> delete_site_profile(DbConnection& db, std::string_view site_id);

}  // namespace orvane
