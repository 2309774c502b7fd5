/*
 * Moves a whole site profile between its struct and one table row. Loading runs a SELECT and hands
 * the row to a mapper that reads columns by position; saving binds the struct's members by
 * position to a single upsert. The SELECT list, the mapper's indexes, the INSERT columns and the
 * bound arguments all follow the same order, so a new column has to be added at the same place in
 * each.
 */
#include "storage/db/site_profiles.hpp"

#include "storage/db/table_access.hpp"

namespace orvane {

namespace {
// Index 0 is site_id and index 16 is analyzed_at, as in the SELECT of load_site_profile. A column
// inserted in the middle shifts every later index.
DbResult<SiteProfile> row_to_site_profile(const Statement& row) {
  RowReader r(row);
  SiteProfile p;
  p.site_id = r.text(0);
  p.detected_type = r.text(1);
  p.has_products = r.flag(2);
  p.has_blog = r.flag(3);
  p.has_docs = r.flag(4);
  // From here to ai_confidence the optional readers keep NULL apart from a real 0 or an empty
  // text.
  p.avg_post_length = r.optional_int32(5);
  p.total_posts = r.optional_int32(6);
  p.total_pages = r.optional_int32(7);
  p.category_count = r.optional_int32(8);
  p.tag_count = r.optional_int32(9);
  p.niche = r.optional_text(10);
  p.audience = r.optional_text(11);
  p.tone = r.optional_text(12);
  p.themes = r.optional_text(13);
  p.content_style = r.optional_text(14);
  p.ai_confidence = r.optional_real(15);
  p.analyzed_at = r.text(16);
  // The reads above have no error checks of their own; the result of the mapping is decided here,
  // in the returned DbResult.
  return r.finish(std::move(p));
}
}  // namespace

DbResult<std::optional<SiteProfile>> load_site_profile(DbConnection& db, std::string_view site_id) {
  return query_row<SiteProfile>(db,
                                "SELECT site_id, detected_type, has_products, has_blog, has_docs,\n"
                                "       avg_post_length, total_posts, total_pages, category_count, tag_count,\n"
                                "       niche, audience, tone, themes, content_style, ai_confidence, analyzed_at\n"
                                "FROM site_profiles WHERE site_id = ?1",
                                row_to_site_profile, site_id);
}

// A second save for the same site updates the existing row in place. In the SQL, excluded stands
// for the values the INSERT tried to store, so an empty optional arrives as NULL and overwrites an
// older text. The conflict target needs a unique or primary key on site_id, without which SQLite
// refuses the statement.
DbResult<void> upsert_site_profile(DbConnection& db, const SiteProfile& p) {
  return execute_write(db,
                       "INSERT INTO site_profiles (\n"
                       "    site_id, detected_type, has_products, has_blog, has_docs,\n"
                       "    avg_post_length, total_posts, total_pages, category_count, tag_count,\n"
                       "    niche, audience, tone, themes, content_style, ai_confidence, analyzed_at\n"
                       ")\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)\n"
                       "ON CONFLICT(site_id) DO UPDATE SET\n"
                       "    detected_type = excluded.detected_type,\n"
                       "    has_products = excluded.has_products,\n"
                       "    has_blog = excluded.has_blog,\n"
                       "    has_docs = excluded.has_docs,\n"
                       "    avg_post_length = excluded.avg_post_length,\n"
                       "    total_posts = excluded.total_posts,\n"
                       "    total_pages = excluded.total_pages,\n"
                       "    category_count = excluded.category_count,\n"
                       "    tag_count = excluded.tag_count,\n"
                       "    niche = excluded.niche,\n"
                       "    audience = excluded.audience,\n"
                       "    tone = excluded.tone,\n"
                       "    themes = excluded.themes,\n"
                       "    content_style = excluded.content_style,\n"
                       "    ai_confidence = excluded.ai_confidence,\n"
                       "    analyzed_at = excluded.analyzed_at",
                       p.site_id, p.detected_type, p.has_products, p.has_blog, p.has_docs, p.avg_post_length,
                       p.total_posts, p.total_pages, p.category_count, p.tag_count, p.niche, p.audience, p.tone,
                       p.themes, p.content_style, p.ai_confidence, p.analyzed_at);
}

DbResult<void> delete_site_profile(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "DELETE FROM site_profiles WHERE site_id = ?1", site_id);
}

}  // namespace orvane
