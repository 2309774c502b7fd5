#include "storage/db/opportunity_put_backs.hpp"

#include <nlohmann/json.hpp>

#include "storage/db/table_access.hpp"

namespace orvane {

namespace {

DbResult<OpportunityPutBack> row_to_put_back(const Statement& row, int first) {
  RowReader r(row);
  OpportunityPutBack p;
  p.reason = r.text(first);
  p.at = r.text(first + 1);
  p.content_hash = r.text(first + 2);
  return r.finish(std::move(p));
}

}  // namespace

DbResult<void> set_opportunity_put_back(DbConnection& db, std::string_view id, const OpportunityPutBack& put_back) {
  return execute_write(db,
                       "UPDATE opportunities SET put_back_reason = ?1, put_back_at = ?2, put_back_content_hash = ?3 "
                       "WHERE id = ?4",
                       put_back.reason, put_back.at, put_back.content_hash, id);
}

DbResult<void> clear_opportunity_put_back(DbConnection& db, std::string_view id) {
  return execute_write(db,
                       "UPDATE opportunities SET put_back_reason = NULL, put_back_at = NULL, "
                       "put_back_content_hash = NULL WHERE id = ?1",
                       id);
}

DbResult<std::vector<std::pair<std::int64_t, std::string>>> list_site_put_back_sources(DbConnection& db,
                                                                                      std::string_view site_id) {
  using Entry = std::pair<std::int64_t, std::string>;
  return query_rows<Entry>(
      db,
      "SELECT source_post_id, put_back_content_hash FROM opportunities WHERE site_id = ?1 AND put_back_reason IS "
      "NOT NULL",
      [](const Statement& row) -> DbResult<Entry> {
        RowReader r(row);
        Entry entry{r.int64(0), r.text(1)};
        return r.finish(std::move(entry));
      },
      site_id);
}

DbResult<void> clear_changed_put_backs(DbTransaction& tx, std::string_view site_id, std::int64_t post_id,
                                       std::string_view content_hash) {
  return execute_write(tx,
                       "UPDATE opportunities SET put_back_reason = NULL, put_back_at = NULL, "
                       "put_back_content_hash = NULL WHERE site_id = ?1 AND source_post_id = ?2 AND "
                       "put_back_reason IS NOT NULL AND put_back_content_hash IS NOT ?3",
                       site_id, post_id, content_hash);
}

DbResult<std::optional<OpportunityPutBack>> get_opportunity_put_back(DbConnection& db, std::string_view id) {
  return query_row<OpportunityPutBack>(
      db,
      "SELECT put_back_reason, put_back_at, put_back_content_hash FROM opportunities WHERE id = ?1 AND "
      "put_back_reason IS NOT NULL",
      [](const Statement& row) { return row_to_put_back(row, 0); }, id);
}

DbResult<std::vector<std::pair<std::string, OpportunityPutBack>>> list_opportunity_put_backs(
    DbConnection& db, const std::vector<std::string>& ids) {
  using Entry = std::pair<std::string, OpportunityPutBack>;
  // The ids travel as one JSON array: a statement's parameters are limited in number, a page's ids are not.
  const std::string list = nlohmann::json(ids).dump();
  return query_rows<Entry>(
      db,
      "SELECT id, put_back_reason, put_back_at, put_back_content_hash FROM opportunities WHERE id IN (SELECT value "
      "FROM json_each(?1)) AND put_back_reason IS NOT NULL",
      [](const Statement& row) -> DbResult<Entry> {
        auto id = row.text(0);
        if (!id) return tl::unexpected(id.error());
        auto put_back = row_to_put_back(row, 1);
        if (!put_back) return tl::unexpected(put_back.error());
        return Entry{std::move(*id), std::move(*put_back)};
      },
      list);
}

}  // namespace orvane
