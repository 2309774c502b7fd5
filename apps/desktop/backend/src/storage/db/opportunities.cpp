#include "storage/db/opportunities.hpp"

#include <limits>

#include "base/text.hpp"
#include "storage/db/table_access.hpp"

namespace orvane {

namespace {
constexpr const char* kOpportunityColumns =
    "SELECT id, site_id, source_post_id, target_post_id, keyword, context, score, ai_reasoning, status, "
    "created_at, applied_at, withdrawn_reason, withdrawn_from FROM opportunities";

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
  if (auto kind = r.optional_text(11)) o.withdrawn = parse_withdrawal_kind(*kind);
  o.withdrawn_from = r.optional_text(12);
  return r.finish(std::move(o));
}

std::string withdrawal_kind(const Withdrawal& withdrawal) {
  const char* how = withdrawal.how == LeftHow::Unpublished ? "unpublished"
                    : withdrawal.how == LeftHow::Protected ? "protected"
                    : withdrawal.how == LeftHow::Forgotten ? "forgotten"
                                                           : "returned";
  return std::string(withdrawal.end == WithdrawnEnd::Source ? "source_" : "target_") + how;
}

std::optional<Withdrawal> parse_withdrawal_kind(std::string_view kind) {
  for (auto end : {WithdrawnEnd::Source, WithdrawnEnd::Target})
    for (auto how : {LeftHow::Unpublished, LeftHow::Protected, LeftHow::Forgotten, LeftHow::Returned})
      if (withdrawal_kind({end, how}) == kind) return Withdrawal{end, how};
  return std::nullopt;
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
  return execute_write(db,
                       "UPDATE opportunities SET status = ?1, applied_at = ?2, withdrawn_reason = NULL, "
                       "withdrawn_from = NULL WHERE id = ?3",
                       status, applied_at, id);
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
                         "UPDATE opportunities SET status = 'deleted', applied_at = NULL, withdrawn_reason = NULL, "
                         "withdrawn_from = NULL WHERE id = ?1 AND status = 'pending'",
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

namespace {

// Which end of each withdrawn row of the post takes no part, source first, and how. Where both take part: NULL
// for a row that comes back; a row whose phrase was forgotten cannot, and one withdrawn before its status was
// kept has none to take: each keeps a kind that says so, the latter still naming the end that left.
DbResult<void> relabel_withdrawn(DbTransaction& tx, std::string_view site_id, std::int64_t post_id) {
  return execute_write(
      tx,
      "UPDATE opportunities SET withdrawn_reason = CASE\n"
      "  WHEN EXISTS (SELECT 1 FROM posts p WHERE p.site_id = opportunities.site_id AND p.id = source_post_id "
      "AND p.unpublished <> 0) THEN 'source_unpublished'\n"
      "  WHEN EXISTS (SELECT 1 FROM posts p WHERE p.site_id = opportunities.site_id AND p.id = source_post_id "
      "AND p.is_protected <> 0) THEN 'source_protected'\n"
      "  WHEN EXISTS (SELECT 1 FROM posts p WHERE p.site_id = opportunities.site_id AND p.id = target_post_id "
      "AND p.unpublished <> 0) THEN 'target_unpublished'\n"
      "  WHEN EXISTS (SELECT 1 FROM posts p WHERE p.site_id = opportunities.site_id AND p.id = target_post_id "
      "AND p.is_protected <> 0) THEN 'target_protected'\n"
      "  WHEN keyword = '' THEN 'source_forgotten'\n"
      "  WHEN withdrawn_from IS NULL THEN substr(withdrawn_reason, 1, 7) || 'returned'\n"
      "  ELSE NULL END\n"
      "WHERE site_id = ?1 AND (source_post_id = ?2 OR target_post_id = ?2) AND status = 'deleted' "
      "AND withdrawn_reason IS NOT NULL AND withdrawn_reason <> 'source_forgotten'",
      site_id, post_id);
}

}  // namespace

DbResult<std::uint32_t> withdraw_post_opportunities(DbTransaction& tx, std::string_view site_id,
                                                    std::int64_t post_id) {
  auto approved = query_row<std::int64_t>(
      tx,
      "SELECT COUNT(*) FROM opportunities WHERE site_id = ?1 AND (source_post_id = ?2 OR target_post_id = ?2) "
      "AND status = 'approved'",
      [](const Statement& row) { return row.int64(0); }, site_id, post_id);
  if (!approved) return tl::unexpected(approved.error());
  // The kind written here only marks the row; relabel_withdrawn tells it as the posts now stand.
  if (auto withdrawn = execute_write(tx,
                                     "UPDATE opportunities SET withdrawn_from = status, status = 'deleted', "
                                     "applied_at = NULL, withdrawn_reason = 'source_unpublished'\n"
                                     "WHERE site_id = ?1 AND (source_post_id = ?2 OR target_post_id = ?2) "
                                     "AND status IN ('pending', 'approved')",
                                     site_id, post_id);
      !withdrawn)
    return tl::unexpected(withdrawn.error());
  if (auto relabelled = relabel_withdrawn(tx, site_id, post_id); !relabelled) return tl::unexpected(relabelled.error());
  // The context is a sentence of the source: gone with the post, taken anew when it comes back.
  if (auto forgot = execute_write(tx,
                                  "UPDATE opportunities SET context = NULL WHERE site_id = ?1 AND source_post_id = ?2 "
                                  "AND withdrawn_reason = 'source_unpublished'",
                                  site_id, post_id);
      !forgot)
    return tl::unexpected(forgot.error());
  return static_cast<std::uint32_t>(approved->value_or(0));
}

DbResult<void> return_post_opportunities(DbTransaction& tx, std::string_view site_id, std::int64_t post_id,
                                         std::string_view post_text, std::uint32_t* approved_returned) {
  // Rows from it whose phrase was forgotten while it was protected can hold no link: they stay withdrawn, and
  // say why rather than that it is still protected.
  if (auto forgotten = execute_write(tx,
                                     "UPDATE opportunities SET withdrawn_reason = 'source_forgotten', "
                                     "withdrawn_from = NULL WHERE site_id = ?1 AND source_post_id = ?2 AND "
                                     "status = 'deleted' AND withdrawn_reason IS NOT NULL AND keyword = ''",
                                     site_id, post_id);
      !forgotten)
    return forgotten;
  if (auto relabelled = relabel_withdrawn(tx, site_id, post_id); !relabelled) return relabelled;
  // Rows whose phrase was forgotten can hold no link: they stay withdrawn.
  if (auto kept = execute_write(tx,
                                "UPDATE opportunities SET withdrawn_from = NULL WHERE site_id = ?1 AND "
                                "(source_post_id = ?2 OR target_post_id = ?2) AND status = 'deleted' AND "
                                "withdrawn_reason = 'source_forgotten' AND withdrawn_from IS NOT NULL",
                                site_id, post_id);
      !kept)
    return kept;
  struct Returning {
    std::string id;
    std::string keyword;
  };
  auto from_post = query_rows<Returning>(
      tx,
      "SELECT id, keyword FROM opportunities WHERE site_id = ?1 AND source_post_id = ?2 AND status = 'deleted' "
      "AND withdrawn_from IS NOT NULL",
      [](const Statement& row) -> DbResult<Returning> {
        RowReader r(row);
        Returning out;
        out.id = r.text(0);
        out.keyword = r.text(1);
        return r.finish(std::move(out));
      },
      site_id, post_id);
  if (!from_post) return tl::unexpected(from_post.error());
  // Also of the rows that wait for their target: the source is public again, and this is its text now.
  for (const auto& row : *from_post)
    if (auto context = execute_write(tx, "UPDATE opportunities SET context = ?1 WHERE id = ?2",
                                     extract_keyword_context(post_text, row.keyword, kOpportunityContextBytes), row.id);
        !context)
      return context;
  if (approved_returned) {
    auto approved = query_count(tx,
                                "SELECT COUNT(*) FROM opportunities WHERE site_id = ?1 AND (source_post_id = ?2 OR "
                                "target_post_id = ?2) AND status = 'deleted' AND withdrawn_reason IS NULL AND "
                                "withdrawn_from = 'approved'",
                                site_id, post_id);
    if (!approved) return tl::unexpected(approved.error());
    *approved_returned += static_cast<std::uint32_t>(*approved);
  }
  return execute_write(tx,
                       "UPDATE opportunities SET status = withdrawn_from, withdrawn_from = NULL WHERE site_id = ?1 AND "
                       "(source_post_id = ?2 OR target_post_id = ?2) AND status = 'deleted' AND "
                       "withdrawn_reason IS NULL AND withdrawn_from IS NOT NULL",
                       site_id, post_id);
}

DbResult<std::uint32_t> count_approved_opportunities_from(DbTransaction& tx, std::string_view site_id,
                                                          std::int64_t post_id) {
  return narrowed(query_count(
      tx, "SELECT COUNT(*) FROM opportunities WHERE site_id = ?1 AND source_post_id = ?2 AND status = 'approved'",
      site_id, post_id));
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
