#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

TEST(EmbeddingBlob, EncodesLittleEndianWhateverTheHost) {
  EXPECT_EQ(embedding_to_blob({1.0f, -2.5f}),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
  EXPECT_TRUE(embedding_to_blob({}).empty());
  const std::vector<std::uint8_t> ten = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0xAA, 0xBB};
  EXPECT_EQ(blob_to_embedding(ten.data(), ten.size()), (std::vector<float>{1.0f, -2.5f}));
  EXPECT_TRUE(blob_to_embedding(ten.data(), 3).empty());
}

class EmbeddingsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_site(t.db(), "s");
    testing::add_site(t.db(), "other");
    for (int post : {1, 2}) ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("s", post, 0)));
    ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("other", 1, 0)));
  }
  ChunkEmbedding stored(const std::string& chunk_id) {
    auto e = get_chunk_embedding(t.db(), chunk_id);
    EXPECT_TRUE(e.has_value());
    EXPECT_TRUE(e->has_value());
    return e->value_or(ChunkEmbedding{});
  }
  TempDatabase t;
};

TEST_F(EmbeddingsTable, StoresExactBytesAndReadsThemBack) {
  ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{"s_1_0", {1.0f, -2.5f}, "OpenAI", 1536, "t1"}));
  EXPECT_EQ(t.raw_text("SELECT typeof(embedding) || ':' || hex(embedding) FROM chunk_embeddings"),
            "blob:0000803F000020C0");
  auto e = stored("s_1_0");
  EXPECT_EQ(e.chunk_id, "s_1_0");
  EXPECT_EQ(e.embedding, (std::vector<float>{1.0f, -2.5f}));
  EXPECT_EQ(e.model, "OpenAI");
  EXPECT_EQ(e.dimension, 1536);  // stored as given, not compared with the vector's length
  EXPECT_EQ(e.created_at, "t1");
}

TEST_F(EmbeddingsTable, KeepsEveryBitPattern) {
  const std::vector<float> odd = {-0.0f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::bit_cast<float>(0x7FC00123u),  // NaN with a payload
                                  std::bit_cast<float>(0xFF800001u),  // signalling NaN
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::max()};
  ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{"s_1_0", odd, "Ollama", 768, "t"}));
  EXPECT_EQ(bits_of(stored("s_1_0").embedding), bits_of(odd));
}

TEST_F(EmbeddingsTable, EmptyVectorIsAZeroLengthBlob) {
  ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{"s_1_0", {}, "Gemini", 768, "t"}));
  EXPECT_EQ(t.raw_text("SELECT typeof(embedding) || ':' || length(embedding) FROM chunk_embeddings"), "blob:0");
  EXPECT_TRUE(stored("s_1_0").embedding.empty());
}

TEST_F(EmbeddingsTable, ReadsTruncatedBlobsAndRefusesOtherStorageClasses) {
  ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{"s_1_0", {9.0f}, "OpenAI", 1, "t"}));
  t.raw("UPDATE chunk_embeddings SET embedding = X'0000803F000020C0AABB'");
  EXPECT_EQ(stored("s_1_0").embedding, (std::vector<float>{1.0f, -2.5f}));

  ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{"s_2_0", {9.0f}, "OpenAI", 1, "t"}));
  for (const char* breakage : {"UPDATE chunk_embeddings SET embedding = 'text' WHERE chunk_id = 's_2_0'",
                               "UPDATE chunk_embeddings SET embedding = 42 WHERE chunk_id = 's_2_0'",
                               "UPDATE chunk_embeddings SET embedding = X'00', dimension = 4294967296 "
                               "WHERE chunk_id = 's_2_0'"}) {
    t.raw(breakage);
    auto all = list_site_embeddings(t.db(), "s");
    ASSERT_FALSE(all.has_value()) << breakage;
    EXPECT_EQ(all.error().code, SQLITE_MISMATCH) << breakage;
    EXPECT_FALSE(get_chunk_embedding(t.db(), "s_2_0").has_value()) << breakage;
  }
}

TEST_F(EmbeddingsTable, SecondUpsertReplacesTheRow) {
  ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{"s_1_0", {1.0f, 2.0f}, "OpenAI", 1536, "t1"}));
  ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{"s_1_0", {3.0f}, "Anthropic", 1024, "t2"}));
  EXPECT_EQ(t.raw_int("SELECT COUNT(*) FROM chunk_embeddings"), 1);
  auto e = stored("s_1_0");
  EXPECT_EQ(e.embedding, (std::vector<float>{3.0f}));
  EXPECT_EQ(e.model, "Anthropic");
  EXPECT_EQ(e.dimension, 1024);
  EXPECT_EQ(e.created_at, "t2");
}

TEST_F(EmbeddingsTable, SiteListingAndDeletionAreScoped) {
  EXPECT_FALSE(get_chunk_embedding(t.db(), "s_1_0")->has_value());
  for (const char* id : {"s_1_0", "s_2_0", "other_1_0"}) {
    ASSERT_DB_OK(upsert_chunk_embedding(t.db(), ChunkEmbedding{id, {1.0f}, "OpenAI", 1, "t"}));
  }
  auto site = list_site_embeddings(t.db(), "s");
  ASSERT_DB_OK(site);
  std::vector<std::string> ids;
  for (const auto& e : *site) ids.push_back(e.chunk_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"s_1_0", "s_2_0"}));

  ASSERT_DB_OK(delete_site_embeddings(t.db(), "s"));
  EXPECT_TRUE(list_site_embeddings(t.db(), "s")->empty());
  EXPECT_EQ(list_site_chunks(t.db(), "s")->size(), 2u);
  EXPECT_EQ(list_site_embeddings(t.db(), "other")->size(), 1u);
  ASSERT_DB_OK(delete_site_chunks(t.db(), "s"));
  ASSERT_DB_OK(delete_site_embeddings(t.db(), "s"));
}

}  // namespace
}  // namespace orvane
