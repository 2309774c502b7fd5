#include "storage/db/opportunities.hpp"

#include <limits>

#include "storage/db/table_access.hpp"

namespace orvane {

namespace {
constexpr const char* kOpportunityColumns =
    "SELECT id, site_id, source_post_id, target_post_id, keyword, context, score, ai_reasoning, status, "
    "created_at, applied_at, withdrawn_reason FROM opportunities";

constexpr std::uint32_t kDefaultPageSize = 50;

struct PageWindow {
  std::int64_t limit;
  std::int64_t offset;
};

PageWindow page_window(std::optional<std::uint32_t> page, std::optional<std::uint32_t> per_page) {
  const std::uint64_t limit = per_page.value_or(kDefaultPageSize);
  const std::uint64_t skipped_pages = (page && *page > 0) ? *page - 1 : 0;
  // Saturate instead of wrapping: SQLite would read a negative offset as 0 and serve the first page.
  const std::uint64_t offset = limit * skipped_pages;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return {static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset > max ? max : offset)};
}

DbResult<std::uint32_t> narrowed(DbResult<std::int64_t> count) {
  if (!count) return tl::unexpected(count.error());
  return static_cast<std::uint32_t>(*count);
}
}  // namespace

DbResult<Opportunity> row_to_opportunity(const Statement& row) {
  RowReader r(row);
  Opportunity o;
  o.id = r.text(0);
  o.site_id = r.text(1);
  o.source_post_id = r.int64(2);
  o.target_post_id = r.int64(3);
  o.keyword = r.text(4);
  o.context = r.optional_text(5);
  o.score = r.optional_real(6);
  o.ai_reasoning = r.optional_text(7);
  o.status = r.text(8);
  o.created_at = r.text(9);
  o.applied_at = r.optional_text(10);
  o.withdrawn_reason = r.optional_text(11);
  return r.finish(std::move(o));
}

DbResult<std::optional<Opportunity>> get_opportunity(DbConnection& db, std::string_view id) {
  return query_row<Opportunity>(db, std::string(kOpportunityColumns) + " WHERE id = ?1", row_to_opportunity, id);
}

namespace {

template <class Db>
DbResult<void> insert_opportunity_on(Db& db, const Opportunity& o) {
  return execute_write(db,
                       "INSERT INTO opportunities (id, site_id, source_post_id, target_post_id, keyword, context, "
                       "score, ai_reasoning, status, created_at)\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                       o.id, o.site_id, o.source_post_id, o.target_post_id, o.keyword, o.context, o.score,
                       o.ai_reasoning, o.status, o.created_at);
}

template <class Db>
DbResult<void> set_opportunity_status_on(Db& db, std::string_view id, std::string_view status,
                                         const std::optional<std::string>& applied_at) {
  return execute_write(db, "UPDATE opportunities SET status = ?1, applied_at = ?2 WHERE id = ?3", status,
                       applied_at, id);
}

}  // namespace

DbResult<void> insert_opportunity(DbConnection& db, const Opportunity& o) { return insert_opportunity_on(db, o); }

WritesOutcome insert_opportunities(DbConnection& db, const std::vector<Opportunity>& opportunities) {
  return write_each_in_order(db, opportunities.size(),
                             [&](auto& on, std::size_t i) { return insert_opportunity_on(on, opportunities[i]); });
}

DbResult<std::uint32_t> count_opportunities_by_status(DbConnection& db, const std::optional<std::string>& status) {
  if (status) return narrowed(query_count(db, "SELECT COUNT(*) FROM opportunities WHERE status = ?1", *status));
  return narrowed(query_count(db, "SELECT COUNT(*) FROM opportunities"));
}

DbResult<std::uint32_t> count_site_opportunities(DbConnection& db, std::string_view site_id,
                                                 const std::optional<std::string>& status) {
  if (status) {
    return narrowed(query_count(db, "SELECT COUNT(*) FROM opportunities WHERE site_id = ?1 AND status = ?2",
                                site_id, *status));
  }
  return narrowed(query_count(db, "SELECT COUNT(*) FROM opportunities WHERE site_id = ?1", site_id));
}

DbResult<void> set_opportunity_status(DbConnection& db, std::string_view id, std::string_view status,
                                      const std::optional<std::string>& applied_at) {
  return set_opportunity_status_on(db, id, status, applied_at);
}

WritesOutcome withdraw_pending_opportunities(DbConnection& db, const std::vector<std::string>& ids) {
  return write_each_in_order(db, ids.size(), [&](auto& on, std::size_t i) {
    return execute_write(on,
                         "UPDATE opportunities SET status = 'deleted', applied_at = NULL WHERE id = ?1 AND status = "
                         "'pending'",
                         ids[i]);
  });
}

DbResult<std::vector<Opportunity>> list_opportunities_paged(DbConnection& db, std::string_view site_id,
                                                            const std::optional<std::string>& status,
                                                            std::optional<std::uint32_t> page,
                                                            std::optional<std::uint32_t> per_page) {
  const PageWindow window = page_window(page, per_page);
  if (status) {
    return query_rows<Opportunity>(
        db,
        std::string(kOpportunityColumns) +
            " WHERE site_id = ?1 AND status = ?2 ORDER BY score DESC, id LIMIT ?3 OFFSET ?4",
        row_to_opportunity, site_id, *status, window.limit, window.offset);
  }
  return query_rows<Opportunity>(
      db, std::string(kOpportunityColumns) + " WHERE site_id = ?1 ORDER BY score DESC, id LIMIT ?2 OFFSET ?3",
      row_to_opportunity, site_id, window.limit, window.offset);
}

DbResult<void> delete_site_opportunities(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "DELETE FROM opportunities WHERE site_id = ?1", site_id);
}

DbResult<void> forget_post_opportunity_texts(DbTransaction& tx, std::string_view site_id, std::int64_t post_id) {
  if (auto withdrawn = execute_write(tx,
                                     "UPDATE opportunities SET status = 'deleted', applied_at = NULL "
                                     "WHERE site_id = ?1 AND source_post_id = ?2 AND status = 'pending'",
                                     site_id, post_id);
      !withdrawn)
    return withdrawn;
  if (auto as_source = execute_write(tx,
                                     "UPDATE opportunities SET keyword = '', context = NULL, ai_reasoning = NULL "
                                     "WHERE site_id = ?1 AND source_post_id = ?2",
                                     site_id, post_id);
      !as_source)
    return as_source;
  return execute_write(tx, "UPDATE opportunities SET ai_reasoning = NULL WHERE site_id = ?1 AND target_post_id = ?2",
                       site_id, post_id);
}

DbResult<void> withdraw_post_opportunities(DbTransaction& tx, std::string_view site_id, std::int64_t post_id,
                                           std::string_view source_reason, std::string_view target_reason) {
  if (auto from = execute_write(tx,
                                "UPDATE opportunities SET status = 'deleted', applied_at = NULL, withdrawn_reason = ?3 "
                                "WHERE site_id = ?1 AND source_post_id = ?2 AND status IN ('pending', 'approved')",
                                site_id, post_id, source_reason);
      !from)
    return from;
  return execute_write(tx,
                       "UPDATE opportunities SET status = 'deleted', applied_at = NULL, withdrawn_reason = ?3 "
                       "WHERE site_id = ?1 AND target_post_id = ?2 AND status IN ('pending', 'approved')",
                       site_id, post_id, target_reason);
}

DbResult<std::vector<OpportunityPair>> list_reviewed_opportunity_pairs(DbConnection& db, std::string_view site_id) {
  return query_rows<OpportunityPair>(
      db,
      "SELECT DISTINCT source_post_id, target_post_id FROM opportunities\n"
      "WHERE site_id = ?1 AND status IN ('approved', 'rejected', 'applied')",
      [](const Statement& row) -> DbResult<OpportunityPair> {
        RowReader r(row);
        OpportunityPair pair;
        pair.source_post_id = r.int64(0);
        pair.target_post_id = r.int64(1);
        return r.finish(pair);
      },
      site_id);
}

}  // namespace orvane
