#include "analyzer/opportunity_review.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "analyzer/left_site.hpp"
#include "analyzer/put_back_notice.hpp"
#include "base/time.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "storage/db/posts.hpp"

namespace orvane::analyzer {

namespace {

OpportunityView view_of(const Opportunity& row, const PostLabel& source, const PostLabel& target) {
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
  // A post the last crawl could not check may have left the public site: none of its text is shown. The
  // context is a sentence of the source; the reasoning was written from both.
  if (!source.unchecked) view.context = row.context;
  view.score = row.score;
  if (!source.unchecked && !target.unchecked) view.ai_reasoning = row.ai_reasoning;
  view.status = row.status;
  view.created_at = row.created_at;
  view.applied_at = row.applied_at;
  if (row.withdrawn) view.withdrawn_reason = withdrawal_text(*row.withdrawn, source.type, target.type);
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
  // Only the page's own posts are read, so a page costs the same on a small site and a large one.
  std::vector<std::int64_t> ids;
  ids.reserve(rows->size() * 2);
  for (const auto& row : *rows) {
    ids.push_back(row.source_post_id);
    ids.push_back(row.target_post_id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto posts = list_post_labels(db, site_id, ids);
  if (!posts) return tl::unexpected(db_error_text(posts.error()));
  std::unordered_map<std::int64_t, const PostLabel*> by_id;
  for (const auto& post : *posts) by_id.emplace(post.id, &post);
  std::vector<std::string> row_ids;
  row_ids.reserve(rows->size());
  for (const auto& row : *rows) row_ids.push_back(row.id);
  auto put_backs = list_opportunity_put_backs(db, row_ids);
  if (!put_backs) return tl::unexpected(db_error_text(put_backs.error()));
  std::unordered_map<std::string, const OpportunityPutBack*> put_back_of;
  for (const auto& [id, put_back] : *put_backs) put_back_of.emplace(id, &put_back);
  // A put-back is read against the stored copy of its source, as the preview reads it: only the few sources
  // that have one are read whole.
  std::unordered_map<std::int64_t, std::string> stored_content;
  for (const auto& row : *rows) {
    if (!put_back_of.contains(row.id) || row.status == "applied" || stored_content.contains(row.source_post_id))
      continue;
    auto source = get_post(db, site_id, row.source_post_id);
    if (!source) return tl::unexpected(db_error_text(source.error()));
    if (*source) stored_content.emplace(row.source_post_id, std::string(editable_content(**source)));
  }
  for (const auto& row : *rows) {
    auto source = by_id.find(row.source_post_id);
    auto target = by_id.find(row.target_post_id);
    if (source == by_id.end() || target == by_id.end()) continue;
    out.items.push_back(view_of(row, *source->second, *target->second));
    // An applied row's link stands: what an earlier write left is no longer its news.
    auto put_back = put_back_of.find(row.id);
    auto content = stored_content.find(row.source_post_id);
    if (put_back == put_back_of.end() || row.status == "applied" || content == stored_content.end()) continue;
    if (auto notice = held_put_back_notice(*put_back->second, content->second, source->second->type)) {
      out.items.back().put_back_reason = std::move(*notice);
      out.items.back().put_back_at = put_back->second->at;
    }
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

}  // namespace orvane::analyzer
