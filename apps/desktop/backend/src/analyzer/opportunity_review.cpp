#include "analyzer/opportunity_review.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "analyzer/link_inserter.hpp"
#include "base/time.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"

namespace orvane::analyzer {

namespace {

OpportunityView view_of(const Opportunity& row, const Post& source, const Post& target) {
  OpportunityView view;
  view.id = row.id;
  view.source_post_id = row.source_post_id;
  view.source_title = source.title;
  view.source_url = source.permalink;
  view.source_builder_type = source.builder_type;
  view.target_post_id = row.target_post_id;
  view.target_title = target.title;
  view.target_url = target.permalink;
  view.target_builder_type = target.builder_type;
  view.keyword = row.keyword;
  view.context = row.context;
  view.score = row.score;
  view.ai_reasoning = row.ai_reasoning;
  view.status = row.status;
  view.created_at = row.created_at;
  view.applied_at = row.applied_at;
  return view;
}

}  // namespace

TextResult<OpportunityPage> list_opportunity_page(DbConnection& db, std::string_view site_id,
                                                  const std::optional<std::string>& status,
                                                  std::optional<std::uint32_t> page,
                                                  std::optional<std::uint32_t> per_page) {
  OpportunityPage out;
  out.page = page.value_or(kDefaultPage);
  out.per_page = per_page.value_or(kDefaultPerPage);
  auto total = count_site_opportunities(db, site_id, status);
  if (!total) return tl::unexpected(db_error_text(total.error()));
  out.total = *total;
  // No rows fit on a page of size 0, so there are no pages to number either.
  if (out.per_page == 0) return out;
  auto rows = list_opportunities_paged(db, site_id, status, out.page, out.per_page);
  if (!rows) return tl::unexpected(db_error_text(rows.error()));
  auto posts = list_site_posts(db, site_id);
  if (!posts) return tl::unexpected(db_error_text(posts.error()));
  std::unordered_map<std::int64_t, const Post*> by_id;
  for (const auto& post : *posts) by_id.emplace(post.id, &post);
  for (const auto& row : *rows) {
    auto source = by_id.find(row.source_post_id);
    auto target = by_id.find(row.target_post_id);
    if (source == by_id.end() || target == by_id.end()) continue;
    out.items.push_back(view_of(row, *source->second, *target->second));
  }
  out.total_pages = out.total / out.per_page + (out.total % out.per_page != 0 ? 1 : 0);
  return out;
}

TextResult<std::uint32_t> count_all_opportunities(DbConnection& db, const std::optional<std::string>& status) {
  auto count = count_opportunities_by_status(db, status);
  if (!count) return tl::unexpected(db_error_text(count.error()));
  return *count;
}

TextResult<void> set_opportunity_status_by_user(DbConnection& db, std::string_view id, std::string_view status) {
  std::optional<std::string> applied_at;
  if (status == "applied") applied_at = utc_now_rfc3339();
  if (auto set = set_opportunity_status(db, id, status, applied_at); !set) return tl::unexpected(db_error_text(set.error()));
  return {};
}

TextResult<OpportunityPreview> preview_opportunity_apply(DbConnection& db, std::string_view opportunity_id) {
  auto opportunity = get_opportunity(db, opportunity_id);
  if (!opportunity) return tl::unexpected(db_error_text(opportunity.error()));
  if (!*opportunity) return tl::unexpected(std::string("Opportunity not found"));
  const Opportunity& row = **opportunity;
  auto source = get_post(db, row.site_id, row.source_post_id);
  if (!source) return tl::unexpected(db_error_text(source.error()));
  if (!*source) return tl::unexpected(std::string("Source post not found"));
  auto target = get_post(db, row.site_id, row.target_post_id);
  if (!target) return tl::unexpected(db_error_text(target.error()));
  if (!*target) return tl::unexpected(std::string("Target post not found"));

  OpportunityPreview preview;
  preview.opportunity_id = std::string(opportunity_id);
  preview.source_post_id = (*source)->id;
  preview.source_post_title = (*source)->title;
  preview.target_url = (*target)->permalink;
  preview.keyword = row.keyword;
  if ((*source)->builder_type) {
    preview.error = fmt::format(
        "Preview is not available for {} pages. Links are inserted directly into the builder's data by the Orvane "
        "Helper plugin at apply time.",
        *(*source)->builder_type);
    return preview;
  }
  // The link must lead to this site over the web, whatever the stored permalink says.
  auto site = get_site_by_id(db, row.site_id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  const std::string base_url = *site ? (*site)->base_url : std::string();
  if (auto target_ok = check_link_target(preview.target_url, base_url); !target_ok) {
    preview.error = target_ok.error();
    return preview;
  }
  auto excerpts = preview_link_insertion((*source)->content_raw, row.keyword, preview.target_url, 1, kPreviewWindow);
  if (!excerpts) {
    preview.error = excerpts.error();
    return preview;
  }
  preview.original_excerpt = std::move(excerpts->original_excerpt);
  preview.modified_excerpt = std::move(excerpts->modified_excerpt);
  preview.can_apply = true;
  return preview;
}

}  // namespace orvane::analyzer
