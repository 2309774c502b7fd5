#pragma once
// The user's review of a site's opportunities: pages of them best score first with their posts, counts,
// status changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "replies/opportunity_replies.hpp"
#include "storage/db/connection.hpp"

namespace orvane::analyzer {

inline constexpr std::uint32_t kDefaultPage = 1;
inline constexpr std::uint32_t kDefaultPerPage = 10;

// One page of the site's opportunities (only those of `status`, compared exactly, when given), best score
// first, each with its two posts' titles, addresses and builder types; rows whose source or target post is
// gone are left out of `items` but counted in `total`. Page absent: 1 (0 reads like 1 but is answered as
// 0); per page absent: 10. A per-page of 0 gives no items and no pages. Errors: "Database error: {}".
TextResult<OpportunityPage> list_opportunity_page(DbConnection& db, std::string_view site_id,
                                                  const std::optional<std::string>& status,
                                                  std::optional<std::uint32_t> page,
                                                  std::optional<std::uint32_t> per_page);

// Opportunities of every site, only those of `status` when given.
TextResult<std::uint32_t> count_all_opportunities(DbConnection& db, const std::optional<std::string>& status);

// Stores `status` unchecked; "applied" (exactly) stamps `applied_at` with the current time, every other
// status clears it. An unknown id changes nothing and is no error.
TextResult<void> set_opportunity_status_by_user(DbConnection& db, std::string_view id, std::string_view status);

}  // namespace orvane::analyzer
