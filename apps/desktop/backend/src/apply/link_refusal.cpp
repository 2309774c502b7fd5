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

std::string left_site_refusal(LinkEnd end, std::string_view type, bool is_protected) {
  const char* role = end == LinkEnd::Source ? "source" : "target";
  const char* noun = type == "page" ? "page" : "post";
  if (is_protected)
    return fmt::format("No link can be written: the {} {} is now password-protected. Sync the site once its "
                       "password is removed.",
                       role, noun);
  return fmt::format("No link can be written: the {} {} is no longer published on the site. Sync the site once "
                     "it is published again.",
                     role, noun);
}

std::optional<std::string> part_refusal(const Post& source, const Post& target) {
  if (!takes_part(source)) return left_site_refusal(LinkEnd::Source, source.type, source.is_protected);
  if (!takes_part(target)) return left_site_refusal(LinkEnd::Target, target.type, target.is_protected);
  return std::nullopt;
}

}  // namespace orvane
