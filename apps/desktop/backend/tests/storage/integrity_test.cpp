// What holds across the tables: the cascade from a site to everything stored for it, the
// foreign-key refusals, and the poisoned connection lock.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/processing_counts.hpp"
#include "storage/db/site_profiles.hpp"
#include "storage/db/sites.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

// Table names are pasted into the SQL of the counts below. A name added here also needs a row from
// fill_site, since the cascade test expects exactly one per site, and a site_id column or a case
// of its own in rows_of.
const std::vector<std::string> kSiteTables = {"posts",          "existing_links", "chunks",
                                              "chunk_embeddings", "opportunities", "site_profiles",
                                              "jobs",           "site_plugin_capabilities"};

// Embeddings are found through the site prefix of their chunk id. An underscore in LIKE matches
// any single character, so it is escaped: for "gone" the pattern gone\_% matches gone_1_0 but not
// goner_1_0. The site id itself goes into the text unescaped, so it has to be a plain literal
// without quotes or wildcards.
std::int64_t rows_of(TempDatabase& t, const std::string& table, const std::string& site_id) {
  if (table == "chunk_embeddings") {
    return t.raw_int("SELECT COUNT(*) FROM chunk_embeddings WHERE chunk_id LIKE '" + site_id + "\\_%' ESCAPE '\\'");
  }
  return t.raw_int("SELECT COUNT(*) FROM " + table + " WHERE site_id = '" + site_id + "'");
}

// Stores one row in each table of kSiteTables. The order matters: the site comes first and the
// chunk before its embedding, or the foreign keys refuse the insert. Ids begin with the site id so
// that two filled sites do not collide. A failing ASSERT here only leaves this helper, and the
// calling test runs on.
void fill_site(TempDatabase& t, const std::string& site_id) {
  auto& db = t.db();
  testing::add_site(db, site_id);
  ASSERT_DB_OK(upsert_post(db, testing::make_post(site_id, 1)));
  ASSERT_DB_OK(upsert_existing_link(
      db, ExistingLink{site_id + "-l1", site_id, 1, 2, "https://x.example/2", "two", true, "t"}));
  auto chunk = testing::make_chunk(site_id, 1, 0);
  ASSERT_DB_OK(upsert_chunk(db, chunk));
  ASSERT_DB_OK(upsert_chunk_embedding(db, ChunkEmbedding{chunk.id, {1.0f, 2.0f}, "OpenAI", 2, "t"}));
  ASSERT_DB_OK(insert_opportunity(db, Opportunity{site_id + "-o1", site_id, 1, 2, "two", std::nullopt, 0.5,
                                                  std::nullopt, "pending", "t", std::nullopt, std::nullopt, std::nullopt}));
  SiteProfile profile;
  profile.site_id = site_id;
  profile.detected_type = "blog";
  profile.analyzed_at = "t";
  ASSERT_DB_OK(upsert_site_profile(db, profile));
  t.raw("INSERT INTO jobs (id, site_id, job_type, status, started_at) VALUES ('" + site_id + "-j1', '" + site_id +
        "', 'crawling', 'completed', 't')");
  SitePluginCapabilities caps;
  caps.site_id = site_id;
  caps.checked_at = "t";
  ASSERT_DB_OK(upsert_plugin_capabilities(db, caps));
}

TEST(StorageIntegrity, DeletingASiteRemovesEverythingStoredForItAndNothingElse) {
  TempDatabase t;
  fill_site(t, "gone");
  fill_site(t, "kept");
  // Without this check the zero counts after the delete would also pass on tables that were never
  // filled. It also catches a fill_site that stopped halfway.
  for (const auto& table : kSiteTables) {
    ASSERT_EQ(rows_of(t, table, "gone"), 1) << table;
  }
  ASSERT_DB_OK(delete_site_record(t.db(), "gone"));
  for (const auto& table : kSiteTables) {
    EXPECT_EQ(rows_of(t, table, "gone"), 0) << table;
    // The second site shows that the delete is limited to one id: a cascade that emptied whole
    // tables would fail here.
    EXPECT_EQ(rows_of(t, table, "kept"), 1) << table;
  }
}

// Covers both ways of deleting chunks, by post and by site. Each post has one chunk, giving s_1_0
// and s_2_0, and neither delete names the embeddings table.
TEST(StorageIntegrity, DeletingChunksRemovesTheirEmbeddings) {
  TempDatabase t;
  testing::add_site(t.db(), "s");
  for (int post : {1, 2}) {
    auto chunk = testing::make_chunk("s", post, 0);
    ASSERT_DB_OK(upsert_chunk(t.db(), chunk));
    ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{chunk.id, {0.5f}, "Ollama", 1, "t"}));
  }
  ASSERT_DB_OK(delete_post_chunks(t.db(), "s", 1));
  EXPECT_FALSE(get_chunk_embedding(t.db(), "s_1_0")->has_value());
  // Post 2 must still have its embedding here, which also makes the later site-wide delete a real
  // test.
  EXPECT_TRUE(get_chunk_embedding(t.db(), "s_2_0")->has_value());
  ASSERT_DB_OK(delete_site_chunks(t.db(), "s"));
  EXPECT_FALSE(get_chunk_embedding(t.db(), "s_2_0")->has_value());
  EXPECT_EQ(t.raw_int("SELECT COUNT(*) FROM chunk_embeddings"), 0);
}

// No site is added, so each write points to a missing parent. For the embedding the parent is the
// chunk ghost_1_0, which is missing because its own insert is refused as well.
TEST(StorageIntegrity, RowsOfAnUnknownSiteAreRefused) {
  TempDatabase t;
  auto& db = t.db();
  SiteProfile profile;
  profile.site_id = "ghost";
  profile.detected_type = "blog";
  profile.analyzed_at = "t";
  SitePluginCapabilities caps;
  caps.site_id = "ghost";
  caps.checked_at = "t";
  // The lambdas capture db, profile and caps by reference and run only in the loop below, while
  // those locals are still alive.
  const std::vector<std::pair<std::string, std::function<DbResult<void>()>>> writes = {
      {"post", [&] { return upsert_post(db, testing::make_post("ghost", 1)); }},
      {"link", [&] { return upsert_existing_link(db, ExistingLink{"l", "ghost", 1, std::nullopt, "u", "a", false, "t"}); }},
      {"capabilities", [&] { return upsert_plugin_capabilities(db, caps); }},
      {"profile", [&] { return upsert_site_profile(db, profile); }},
      {"chunk", [&] { return upsert_chunk(db, testing::make_chunk("ghost", 1, 0)); }},
      {"embedding of a missing chunk",
       [&] { return upsert_chunk_embedding(db, ChunkEmbedding{"ghost_1_0", {1.0f}, "OpenAI", 1, "t"}); }},
      {"opportunity", [&] {
         return insert_opportunity(db, Opportunity{"o", "ghost", 1, 2, "k", std::nullopt, std::nullopt,
                                                   std::nullopt, "pending", "t", std::nullopt, std::nullopt, std::nullopt});
       }},
  };
  for (const auto& [name, write] : writes) {
    auto r = write();
    // This has to stop the test, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(r.has_value()) << name;
    // The extended code tells a foreign-key refusal from other constraint failures, such as NOT
    // NULL, which share the same primary code.
    EXPECT_EQ(r.error().extended_code, SQLITE_CONSTRAINT_FOREIGNKEY) << name;
    EXPECT_EQ(r.error().message, "FOREIGN KEY constraint failed") << name;
  }
  for (const auto& table : kSiteTables) {
    EXPECT_EQ(t.raw_int("SELECT COUNT(*) FROM " + table), 0) << table;
  }
}

// Each returns the error of one table operation, or an empty text when it succeeded.
template <class T>
std::string error_of(const DbResult<T>& r) {
  // Turning results of different value types into text lets one table hold all the operations. A
  // call that wrongly succeeds yields an empty text and so fails the comparison with the poisoned
  // message.
  return r.has_value() ? std::string() : r.error().message;
}

TEST(StorageIntegrity, EveryOperationFailsOnceTheLockIsPoisoned) {
  TempDatabase t;
  auto& db = t.db();
  // The site has to be added while the lock still works; after the throw below this call would
  // fail too.
  testing::add_site(db, "s");
  try {
    // The guard is destroyed while the exception unwinds, and that poisons the lock; a guard
    // released normally leaves the connection usable. The catch only keeps the test running and
    // does not undo the poisoning.
    auto guard = lock_connection(db);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // Reads and writes are both listed, mostly with arguments that would work on a healthy
  // connection, such as the existing site "s" or the new site "n". The error can then be put down
  // to the lock and not to bad input.
  const std::vector<std::pair<std::string, std::function<std::string()>>> ops = {
      {"list_sites", [&] { return error_of(list_sites(db)); }},
      {"get_site_by_id", [&] { return error_of(get_site_by_id(db, "s")); }},
      {"insert_site", [&] { return error_of(insert_site(db, testing::make_site("n"))); }},
      {"upsert_post", [&] { return error_of(upsert_post(db, testing::make_post("s", 1))); }},
      {"list_site_posts", [&] { return error_of(list_site_posts(db, "s")); }},
      {"list_site_posts_without_texts", [&] { return error_of(list_site_posts_without_texts(db, "s")); }},
      {"count_builder_posts", [&] { return error_of(count_builder_posts(db, "s")); }},
      {"list_post_labels", [&] { return error_of(list_post_labels(db, "s", {1, 2})); }},
      {"list_site_link_targets", [&] { return error_of(list_site_link_targets(db, "s")); }},
      {"get_plugin_capabilities", [&] { return error_of(get_plugin_capabilities(db, "s")); }},
      {"load_site_profile", [&] { return error_of(load_site_profile(db, "s")); }},
      {"list_site_chunks", [&] { return error_of(list_site_chunks(db, "s")); }},
      {"mark_chunk_embedded", [&] { return error_of(mark_chunk_embedded(db, "c", "m", "t")); }},
      {"list_site_embeddings", [&] { return error_of(list_site_embeddings(db, "s")); }},
      {"list_opportunities_paged",
       [&] { return error_of(list_opportunities_paged(db, "s", std::nullopt, std::nullopt, std::nullopt)); }},
      {"count_opportunities_by_status", [&] { return error_of(count_opportunities_by_status(db, std::nullopt)); }},
      {"get_processing_counts", [&] { return error_of(get_processing_counts(db, "s")); }},
  };
  for (const auto& [name, op] : ops) {
    // Comparing the exact message matters, since a call that failed for some other reason would
    // otherwise pass.
    EXPECT_EQ(op(), kPoisonedMessage) << name;
  }
}

}  // namespace
}  // namespace orvane
