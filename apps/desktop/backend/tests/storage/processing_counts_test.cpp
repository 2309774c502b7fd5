#include <gtest/gtest.h>

#include "storage/db/chunks.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/processing_counts.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

TEST(ProcessingCounts, SiteWithoutRowsCountsZero) {
  TempDatabase t;
  testing::add_site(t.db(), "s");
  auto counts = get_processing_counts(t.db(), "s");
  ASSERT_DB_OK(counts);
  EXPECT_EQ(*counts, ProcessingCounts{});
  ASSERT_DB_OK(get_processing_counts(t.db(), "no such site"));
}

TEST(ProcessingCounts, CountsOnlyNullAsMissingAndOnlyTheSitesRows) {
  TempDatabase t;
  testing::add_site(t.db(), "s");
  testing::add_site(t.db(), "other");
  // Posts: 1 fully processed, 2 with empty Markdown, 3 crawled only (no clean text either).
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", 1)));
  ASSERT_DB_OK(update_post_content(t.db(), "s", 1, "# md", "clean", "h", 2));
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", 2)));
  ASSERT_DB_OK(update_post_content(t.db(), "s", 2, "", "", "h", 0));
  auto raw_only = testing::make_post("s", 3);
  raw_only.content_clean = std::nullopt;
  ASSERT_DB_OK(upsert_post(t.db(), raw_only));
  // Chunks: one embedded, one with only a model stamp, one plain.
  for (int index : {0, 1, 2}) ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("s", 1, index)));
  ASSERT_DB_OK(mark_chunk_embedded(t.db(), "s_1_0", "OpenAI", "t"));
  t.raw("UPDATE chunks SET embedding_model = 'OpenAI' WHERE id = 's_1_1'");
  // Another site's rows never count.
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 1)));
  ASSERT_DB_OK(update_post_content(t.db(), "other", 1, "m", "c", "h", 1));
  ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("other", 1, 0)));
  ASSERT_DB_OK(mark_chunk_embedded(t.db(), "other_1_0", "OpenAI", "t"));

  auto counts = get_processing_counts(t.db(), "s");
  ASSERT_DB_OK(counts);
  EXPECT_EQ(*counts, (ProcessingCounts{3, 2, 2, 3, 1}));
}

// A protected post keeps no text and is no work: it counts in no post figure, with or without the texts an
// older row may still hold, so a site whose other posts are processed reads fully processed.
TEST(ProcessingCounts, APostThatTakesNoPartCountsInNoPostFigure) {
  TempDatabase t;
  testing::add_site(t.db(), "s");
  ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("s", 1)));
  ASSERT_DB_OK(update_post_content(t.db(), "s", 1, "# md", "clean", "h", 2));
  auto sealed = testing::make_post("s", 2);
  sealed.is_protected = true;
  sealed.content_clean = std::nullopt;
  ASSERT_DB_OK(upsert_post(t.db(), sealed));
  auto older = testing::make_post("s", 3);
  older.is_protected = true;
  ASSERT_DB_OK(upsert_post(t.db(), older));
  ASSERT_DB_OK(update_post_content(t.db(), "s", 3, "# old", "old", "h", 2));

  // One no longer published keeps its texts, but is no work either.
  auto gone = testing::make_post("s", 4);
  gone.unpublished = true;
  ASSERT_DB_OK(upsert_post(t.db(), gone));
  ASSERT_DB_OK(update_post_content(t.db(), "s", 4, "# gone", "gone", "h", 2));
  // Nor one the last crawl could not check: it may have left the public site, and nothing of it is read.
  auto unchecked = testing::make_post("s", 5);
  unchecked.unchecked = "403 Forbidden";
  ASSERT_DB_OK(upsert_post(t.db(), unchecked));
  ASSERT_DB_OK(update_post_content(t.db(), "s", 5, "# kept", "kept", "h", 2));

  auto counts = get_processing_counts(t.db(), "s");
  ASSERT_DB_OK(counts);
  EXPECT_EQ(*counts, (ProcessingCounts{1, 1, 1, 0, 0}));
}

}  // namespace
}  // namespace orvane
