/*
 * Runs the site table operations against a real SQLite file and pins what callers may rely on:
 * ordering, round trips, and how errors differ from absence. Each test builds its own
 * TempDatabase, so no rows carry over and the tests can run in any order. Rows go in through
 * insert_site or add_site, are changed by the operation under test, and are read back with
 * list_sites or get_site_by_id.
 */
#include <gtest/gtest.h>

#include "storage/db/sites.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

TEST(SitesTable, EmptyTable) {
  TempDatabase t;
  auto all = list_sites(t.db());
  ASSERT_DB_OK(all);
  EXPECT_TRUE(all->empty());
  // An unknown id is a success holding an empty optional, not an error, so both layers are
  // checked.
  auto one = get_site_by_id(t.db(), "nope");
  ASSERT_DB_OK(one);
  EXPECT_FALSE(one->has_value());
}

TEST(SitesTable, ListsNewestFirst) {
  TempDatabase t;
  // Dates run neither with nor against insertion order, so only sorting by created_at yields b, c,
  // a.
  testing::add_site(t.db(), "a", "2024-01-01T00:00:00+00:00");
  testing::add_site(t.db(), "b", "2024-03-01T00:00:00+00:00");
  testing::add_site(t.db(), "c", "2024-02-01T00:00:00+00:00");
  auto all = list_sites(t.db());
  ASSERT_DB_OK(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "b");
  EXPECT_EQ((*all)[1].id, "c");
  EXPECT_EQ((*all)[2].id, "a");
  EXPECT_EQ((*all)[0], testing::make_site("b", "2024-03-01T00:00:00+00:00"));
}

TEST(SitesTable, NewSiteIsNeverCrawledAndCrawlStampsRoundTrip) {
  TempDatabase t;
  auto site = testing::make_site("s1");
  // Set on the struct before inserting, so the empty value read back shows that insert_site does
  // not store it.
  site.last_crawl_at = "2024-05-05T05:05:05+00:00";
  ASSERT_DB_OK(insert_site(t.db(), site));
  auto stored = get_site_by_id(t.db(), "s1");
  ASSERT_DB_OK(stored);
  ASSERT_TRUE(stored->has_value());
  EXPECT_FALSE((*stored)->last_crawl_at.has_value());

  ASSERT_DB_OK(set_last_crawl(t.db(), "s1", "2024-06-01T10:00:00.123+00:00"));
  stored = get_site_by_id(t.db(), "s1");
  ASSERT_DB_OK(stored);
  EXPECT_EQ((*stored)->last_crawl_at, "2024-06-01T10:00:00.123+00:00");

  ASSERT_DB_OK(clear_last_crawl(t.db(), "s1"));
  stored = get_site_by_id(t.db(), "s1");
  ASSERT_DB_OK(stored);
  EXPECT_FALSE((*stored)->last_crawl_at.has_value());
}

TEST(SitesTable, WritesToAMissingIdSucceedAndChangeNothing) {
  TempDatabase t;
  testing::add_site(t.db(), "s1");
  ASSERT_DB_OK(set_last_crawl(t.db(), "ghost", "2024-06-01T10:00:00+00:00"));
  ASSERT_DB_OK(clear_last_crawl(t.db(), "ghost"));
  ASSERT_DB_OK(delete_site_record(t.db(), "ghost"));
  auto all = list_sites(t.db());
  ASSERT_DB_OK(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], testing::make_site("s1"));
}

TEST(SitesTable, DuplicateIdFailsAndKeepsTheFirstRow) {
  TempDatabase t;
  testing::add_site(t.db(), "s1");
  auto second = testing::make_site("s1");
  second.name = "Other";
  auto r = insert_site(t.db(), second);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().extended_code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(db_error_text(r.error()), "Database error: UNIQUE constraint failed: sites.id");
  auto stored = get_site_by_id(t.db(), "s1");
  ASSERT_DB_OK(stored);
  EXPECT_EQ((*stored)->name, "Site s1");
}

TEST(SitesTable, ARowThatDoesNotMapFailsTheWholeList) {
  TempDatabase t;
  testing::add_site(t.db(), "a", "2024-01-01T00:00:00+00:00");
  testing::add_site(t.db(), "b", "2024-02-01T00:00:00+00:00");
  // Goes through raw to plant a NULL that the row mapping rejects.
  t.raw("UPDATE sites SET created_at = NULL WHERE id = 'a'");
  auto all = list_sites(t.db());
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().code, SQLITE_MISMATCH);
  // Reading the bad row alone is an error too, while its neighbour still loads.
  EXPECT_FALSE(get_site_by_id(t.db(), "a").has_value());
  EXPECT_TRUE(get_site_by_id(t.db(), "b").has_value());
}

}  // namespace
}  // namespace orvane
