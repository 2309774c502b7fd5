#include <vector>

#include <gtest/gtest.h>

#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

class ChunksTable : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_site(t.db(), "s");
    testing::add_site(t.db(), "other");
  }
  std::vector<std::string> ids(const DbResult<std::vector<Chunk>>& chunks) {
    EXPECT_TRUE(chunks.has_value());
    std::vector<std::string> out;
    if (chunks) {
      for (const auto& c : *chunks) out.push_back(c.id);
    }
    return out;
  }
  TempDatabase t;
};

TEST_F(ChunksTable, UpsertReplacesTextAndKeepsIdentityAndStamps) {
  auto chunk = testing::make_chunk("s", 1, 0);
  ASSERT_DB_OK(upsert_chunk(t.db(), chunk));
  ASSERT_DB_OK(mark_chunk_embedded(t.db(), chunk.id, "OpenAI", "2024-02-02T00:00:00+00:00"));

  Chunk again = chunk;
  again.id = "another-id";
  again.heading = std::nullopt;
  again.content = "rewritten";
  again.content_hash = std::string(64, 'b');
  again.word_count = 1;
  again.token_count = std::nullopt;
  again.created_at = "2030-01-01T00:00:00+00:00";
  ASSERT_DB_OK(upsert_chunk(t.db(), again));

  auto all = list_site_chunks(t.db(), "s");
  ASSERT_DB_OK(all);
  ASSERT_EQ(all->size(), 1u);
  Chunk expected = again;
  expected.id = chunk.id;
  expected.created_at = chunk.created_at;
  expected.embedding_model = "OpenAI";
  expected.embedded_at = "2024-02-02T00:00:00+00:00";
  EXPECT_EQ((*all)[0], expected);
  EXPECT_TRUE(list_unembedded_chunks(t.db(), "s")->empty());
}

TEST_F(ChunksTable, AbsentOptionalsRoundTripAsNull) {
  auto chunk = testing::make_chunk("s", 1, 0);
  chunk.heading = std::nullopt;
  chunk.token_count = std::nullopt;
  ASSERT_DB_OK(upsert_chunk(t.db(), chunk));
  EXPECT_EQ(t.raw_int("SELECT heading IS NULL AND token_count IS NULL FROM chunks"), 1);
  auto all = list_site_chunks(t.db(), "s");
  ASSERT_DB_OK(all);
  EXPECT_EQ((*all)[0], chunk);
}

TEST_F(ChunksTable, ListsInNumericPostThenIndexOrder) {
  for (auto [post, index] : std::vector<std::pair<int, int>>{{12, 0}, {7, 10}, {7, 2}, {12, 1}, {7, 0}}) {
    ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("s", post, index)));
  }
  ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("other", 1, 0)));
  EXPECT_EQ(ids(list_site_chunks(t.db(), "s")),
            (std::vector<std::string>{"s_7_0", "s_7_2", "s_7_10", "s_12_0", "s_12_1"}));
  EXPECT_TRUE(ids(list_site_chunks(t.db(), "nobody")).empty());
  EXPECT_TRUE(ids(list_unembedded_chunks(t.db(), "nobody")).empty());
}

TEST_F(ChunksTable, UnembeddedMeansNoEmbeddedAt) {
  for (int index : {0, 1, 2}) ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("s", 1, index)));
  ASSERT_DB_OK(mark_chunk_embedded(t.db(), "s_1_1", "Gemini", "2024-02-02T00:00:00+00:00"));
  // A model stamp alone does not make a chunk embedded.
  t.raw("UPDATE chunks SET embedding_model = 'Gemini' WHERE id = 's_1_2'");
  EXPECT_EQ(ids(list_unembedded_chunks(t.db(), "s")), (std::vector<std::string>{"s_1_0", "s_1_2"}));
  ASSERT_DB_OK(mark_chunk_embedded(t.db(), "no-such-chunk", "Gemini", "t"));
  EXPECT_EQ(ids(list_unembedded_chunks(t.db(), "s")).size(), 2u);
}

TEST_F(ChunksTable, DeletesAreScoped) {
  for (int post : {1, 2}) ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("s", post, 0)));
  ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("other", 1, 0)));
  ASSERT_DB_OK(delete_post_chunks(t.db(), "s", 1));
  EXPECT_EQ(ids(list_site_chunks(t.db(), "s")), (std::vector<std::string>{"s_2_0"}));
  ASSERT_DB_OK(delete_site_chunks(t.db(), "s"));
  EXPECT_TRUE(ids(list_site_chunks(t.db(), "s")).empty());
  EXPECT_EQ(ids(list_site_chunks(t.db(), "other")).size(), 1u);
}

TEST_F(ChunksTable, AValueThatDoesNotFitFailsTheWholeList) {
  for (const char* breakage : {"UPDATE chunks SET chunk_index = 2147483648 WHERE post_id = 2",
                               "UPDATE chunks SET created_at = NULL WHERE post_id = 2",
                               "UPDATE chunks SET token_count = 1.5 WHERE post_id = 2"}) {
    TempDatabase fresh;
    testing::add_site(fresh.db(), "s");
    for (int post : {1, 2, 3}) ASSERT_DB_OK(upsert_chunk(fresh.db(), testing::make_chunk("s", post, 0)));
    fresh.raw(breakage);
    auto all = list_site_chunks(fresh.db(), "s");
    ASSERT_FALSE(all.has_value()) << breakage;
    EXPECT_EQ(all.error().code, SQLITE_MISMATCH) << breakage;
  }
}

}  // namespace
}  // namespace orvane
