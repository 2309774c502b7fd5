#pragma once
// Table `existing_links`: the links a site's posts already contain, one row per distinct
// (source post, address, anchor text), so the search for opportunities can skip linked targets.
#include <compare>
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
// A source post and a known target post of its links.
struct LinkTarget {
  std::int64_t source_post_id = 0;
  std::int64_t target_post_id = 0;
  bool operator==(const LinkTarget&) const = default;
  auto operator<=>(const LinkTarget&) const = default;
};
// Every source post of the site with each known target post its links name, in one pass over the site's
// links with a known target: each distinct pair once, ordered by source post, then target post.
DbResult<std::vector<LinkTarget>> list_site_link_targets(DbConnection& db, std::string_view site_id);
DbResult<void> delete_post_links(DbConnection& db, std::string_view site_id, std::int64_t source_post_id);
DbResult<void> delete_site_links(DbConnection& db, std::string_view site_id);

// Inside a transaction: the same writes, and what the crawl needs to resolve a post's links once
// every permalink of the site is known.
DbResult<void> upsert_existing_link(DbTransaction& tx, const ExistingLink& link);
DbResult<void> delete_post_links(DbTransaction& tx, std::string_view site_id, std::int64_t source_post_id);

// An internal link of a source post whose target post is not known, with the source's permalink
// (against which a relative address resolves).
struct UnresolvedLink {
  std::string id;
  std::string target_url;
  std::string source_permalink;
};
DbResult<std::vector<UnresolvedLink>> list_unresolved_links(DbTransaction& tx, std::string_view site_id,
                                                            std::int64_t source_post_id);
DbResult<void> set_link_target(DbTransaction& tx, std::string_view link_id, std::int64_t target_post_id);

}  // namespace orvane
