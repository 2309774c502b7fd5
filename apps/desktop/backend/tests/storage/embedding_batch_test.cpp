// A batch of embeddings is saved with one commit, row by row.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

// Each test starts from four chunks of one post, stored as not yet embedded, and four embedding
// rows that match them by chunk id. The tests hand the rows to save_chunk_embeddings, then compare
// its returned result with counts read by raw SQL. A save touches two tables, so embedded() counts
// the marks on chunks while stored() counts the vectors, and a failure in either half shows up
// separately.
class EmbeddingBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_site(t.db(), "s");
    for (int i = 0; i < 4; ++i) {
      auto chunk = testing::make_chunk("s", 1, i);
      // Both marks are cleared before storing, so embedded() starts at 0 and a later count comes
      // from the save alone.
      chunk.embedding_model = std::nullopt;
      chunk.embedded_at = std::nullopt;
      ASSERT_DB_OK(upsert_chunk(t.db(), chunk));
      // The first component equals the row's index, so a vector saved under the wrong chunk can be
      // told apart.
      rows.push_back({chunk.id, {float(i), 1.0f}, "OpenAI", 2, "2026-01-01T00:00:00+00:00"});
    }
  }
  std::int64_t embedded() { return t.raw_int("SELECT COUNT(*) FROM chunks WHERE embedded_at IS NOT NULL"); }
  std::int64_t stored() { return t.raw_int("SELECT COUNT(*) FROM chunk_embeddings"); }

  testing::TempDatabase t;
  std::vector<ChunkEmbedding> rows;
};

TEST_F(EmbeddingBatchTest, SavesAndMarksEveryRow) {
  auto saved = save_chunk_embeddings(t.db(), rows);
  ASSERT_DB_OK(saved);
  EXPECT_TRUE(saved->failed_rows.empty());
  EXPECT_FALSE(saved->marking_failure);
  EXPECT_EQ(embedded(), 4);
  auto row = get_chunk_embedding(t.db(), "s_1_2").value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->embedding, (std::vector<float>{2.0f, 1.0f}));
  // Index 2 is chunk s_1_2 only as long as the list comes back in chunk order.
  auto chunk = list_site_chunks(t.db(), "s").value()[2];
  EXPECT_EQ(chunk.embedding_model, "OpenAI");
  EXPECT_EQ(chunk.embedded_at, "2026-01-01T00:00:00+00:00");
}

TEST_F(EmbeddingBatchTest, ARefusedRowFailsOnlyItself) {
  // ABORT undoes just the failing INSERT and leaves the transaction open, so the rows after it can
  // still be saved.
  t.raw("CREATE TRIGGER no_row BEFORE INSERT ON chunk_embeddings WHEN NEW.chunk_id = 's_1_1' "
        "BEGIN SELECT RAISE(ABORT, 'row refused'); END");
  auto saved = save_chunk_embeddings(t.db(), rows);
  ASSERT_DB_OK(saved);
  ASSERT_EQ(saved->failed_rows.size(), 1u);
  // The first member is the position in the input: s_1_1 was pushed second, hence 1.
  EXPECT_EQ(saved->failed_rows[0].first, 1u);
  EXPECT_EQ(saved->failed_rows[0].second.message, "row refused");
  EXPECT_EQ(stored(), 3);
  EXPECT_EQ(embedded(), 3);
  EXPECT_EQ(t.raw_text("SELECT embedded_at FROM chunks WHERE id = 's_1_1'"), std::nullopt);
}

TEST_F(EmbeddingBatchTest, AFailedMarkingEndsTheBatchThere) {
  // This trigger acts on the update of chunks, so row 2 fails at its marking and not at its
  // insert.
  t.raw("CREATE TRIGGER no_mark BEFORE UPDATE ON chunks WHEN NEW.id = 's_1_2' "
        "BEGIN SELECT RAISE(ABORT, 'mark refused'); END");
  auto saved = save_chunk_embeddings(t.db(), rows);
  ASSERT_DB_OK(saved);
  ASSERT_TRUE(saved->marking_failure);
  EXPECT_EQ(saved->marking_failure->first, 2u);
  EXPECT_EQ(stored(), 2);  // rows 0 and 1; the refused one and the one after it are not kept
  EXPECT_EQ(embedded(), 2);
}

TEST_F(EmbeddingBatchTest, ABusyTransactionSavesNothing) {
  t.raw("CREATE TABLE guard (x)");
  // A second connection holding the write lock makes BEGIN IMMEDIATE fail once the busy time-out runs out.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((t.dir() / "orvane.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    // The inner scope releases the connection lock before the save needs the same connection; the
    // 10 ms time-out keeps the wait short.
    auto guard = lock_connection(t.db());
    ASSERT_TRUE(guard);
    sqlite3_busy_timeout(guard->handle(), 10);
  }
  auto saved = save_chunk_embeddings(t.db(), rows);
  // The second connection is closed before the assertions, because a failing ASSERT returns at
  // once and would leave it open.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, SQLITE_BUSY);
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(embedded(), 0);
}

}  // namespace
}  // namespace orvane
