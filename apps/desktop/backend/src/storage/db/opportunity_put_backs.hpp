#pragma once
// The write of a suggestion's link that WordPress did not keep (the page did not show it, and the post was put
// back or changed meanwhile), kept on its row of table `opportunities`: why, when, and the hash of the content
// WordPress held afterwards. While the post holds that content, applying again would write and undo once more.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db/connection.hpp"
#include "storage/db/statement.hpp"

namespace orvane {

struct OpportunityPutBack {
  std::string reason;        // why the link was not kept, as the apply told it
  std::string at;            // RFC 3339 UTC
  std::string content_hash;  // hash_content of the raw content WordPress held afterwards
  bool operator==(const OpportunityPutBack&) const = default;
};

DbResult<void> set_opportunity_put_back(DbConnection& db, std::string_view id, const OpportunityPutBack& put_back);
// Forgets it: the post changed since, and the next write may stand.
DbResult<void> clear_opportunity_put_back(DbConnection& db, std::string_view id);
// The site's sources that have a put-back kept, with the content hash each was kept for, as (post id, hash),
// in no particular order (a source with several is listed once for each).
DbResult<std::vector<std::pair<std::int64_t, std::string>>> list_site_put_back_sources(DbConnection& db,
                                                                                      std::string_view site_id);
// Forgets those of the site's source `post_id` kept for content other than the content hashed `content_hash`:
// what they said of the post is no longer what it holds.
DbResult<void> clear_changed_put_backs(DbTransaction& tx, std::string_view site_id, std::int64_t post_id,
                                       std::string_view content_hash);
// Absent when none is kept (or no row has the id).
DbResult<std::optional<OpportunityPutBack>> get_opportunity_put_back(DbConnection& db, std::string_view id);
// Those kept for the given ids, as (id, put-back), in no particular order.
DbResult<std::vector<std::pair<std::string, OpportunityPutBack>>> list_opportunity_put_backs(
    DbConnection& db, const std::vector<std::string>& ids);

}  // namespace orvane
