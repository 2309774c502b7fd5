#pragma once
// Table `existing_links`: the links a site's posts already contain, one row per distinct
// (source post, address, anchor text), so the search for opportunities can skip linked targets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/connection.hpp"

namespace orvane {

struct ExistingLink {
  std::string id;
  std::string site_id;
  std::int64_t source_post_id = 0;
  std::optional<std::int64_t> target_post_id;  // absent when unknown, always for external links
  std::string target_url;
  std::string anchor_text;
  bool is_internal = true;
  std::string created_at;
};

// Inserts the link; a repeat of (site, source post, address, text) updates only its target post id and
// internal flag, keeping the first row's id and created_at.
DbResult<void> upsert_existing_link(DbConnection& db, const ExistingLink& link);
// The distinct known target post ids of one source post, in no particular order.
DbResult<std::vector<std::int64_t>> list_link_targets(DbConnection& db, std::string_view site_id,
                                                      std::int64_t source_post_id);
DbResult<void> delete_post_links(DbConnection& db, std::string_view site_id, std::int64_t source_post_id);
DbResult<void> delete_site_links(DbConnection& db, std::string_view site_id);

}  // namespace orvane
