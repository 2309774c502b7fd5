#include "apply/link_refusal.hpp"

#include <vector>

#include <fmt/format.h>

#include "analyzer/link_target_check.hpp"

namespace orvane {

TextResult<std::optional<std::string>> link_refusal(DbConnection& db, const Opportunity& opportunity, const Post& target,
                                                    std::string_view site_base_url) {
  if (auto keyword = analyzer::check_anchor_keyword(opportunity.keyword); !keyword)
    return std::optional<std::string>(std::move(keyword.error()));
  auto permalinks = list_site_permalinks(db, opportunity.site_id);
  if (!permalinks) return tl::unexpected(db_error_text(permalinks.error()));
  const analyzer::SiteHosts hosts(site_base_url, std::vector<std::string_view>(permalinks->begin(), permalinks->end()));
  if (auto checked = analyzer::check_link_target(target.permalink, hosts); !checked)
    return std::optional<std::string>(std::move(checked.error()));
  return std::nullopt;
}

}  // namespace orvane
