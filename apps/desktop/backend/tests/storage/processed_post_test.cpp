// A processed post's row and chunks are replaced as one unit.
#include <gtest/gtest.h>

#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/posts.hpp"
#include "storage/storage_test_db.hpp"

namespace orvane {
namespace {

using testing::TempDatabase;

// Starts each test with a post that was already processed: old Markdown and hash, two chunks, and
// an embedding for the first chunk. Post 7 on the other site has the same id, to reveal a
// statement that forgets the site.
class ProcessedPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_site(t.db(), "s");
    testing::add_site(t.db(), "other");
    auto post = testing::make_post("s", 7);
    post.content_markdown = "old markdown";
    post.content_hash = "old-hash";
    ASSERT_DB_OK(upsert_post(t.db(), post));
    ASSERT_DB_OK(upsert_post(t.db(), testing::make_post("other", 7)));
    for (int i = 0; i < 2; ++i) ASSERT_DB_OK(upsert_chunk(t.db(), testing::make_chunk("s", 7, i)));
    // The embedding belongs to its chunk by id, which is built from site, post and index: "s_7_0"
    // is the first chunk of post 7.
    ASSERT_DB_OK(upsert_chunk_embedding(t.db(), {"s_7_0", {0.5f, 1.5f}, "OpenAI", 2, "2024-01-01T00:00:00+00:00"}));
  }

  // Builds chunks with the same ids as the stored ones, since site, post and index match. The
  // replacement must therefore delete the old rows before inserting, and the new text shows which
  // set is present. The embedding stamps are cleared because new text has not been embedded yet.
  std::vector<Chunk> new_chunks(int n) {
    std::vector<Chunk> out;
    for (int i = 0; i < n; ++i) {
      auto c = testing::make_chunk("s", 7, i);
      c.content = "new " + std::to_string(i);
      c.embedding_model = std::nullopt;
      c.embedded_at = std::nullopt;
      out.push_back(c);
    }
    return out;
  }

  const ProcessedPostContent content{"new markdown", "new clean", "new-hash", 2};
  TempDatabase t;
};

TEST_F(ProcessedPostTest, ReplacesRowAndChunks) {
  ASSERT_TRUE(replace_post_content_and_chunks(t.db(), "s", 7, content, new_chunks(3)));
  auto post = get_post(t.db(), "s", 7).value();
  ASSERT_TRUE(post);
  EXPECT_EQ(post->content_markdown, "new markdown");
  EXPECT_EQ(post->content_clean, "new clean");
  EXPECT_EQ(post->content_hash, "new-hash");
  EXPECT_EQ(post->word_count, 2);
  auto chunks = list_site_chunks(t.db(), "s").value();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].content, "new 2");
  EXPECT_FALSE(chunks[0].embedded_at);
  EXPECT_FALSE(get_chunk_embedding(t.db(), "s_7_0").value());  // went with its chunk
  EXPECT_EQ(get_post(t.db(), "other", 7).value()->content_clean, "text");

  // An empty list is valid input and leaves the post with no chunks.
  ASSERT_TRUE(replace_post_content_and_chunks(t.db(), "s", 7, content, {}));
  EXPECT_TRUE(list_site_chunks(t.db(), "s").value().empty());
}

TEST_F(ProcessedPostTest, AFailureAtAnyStepLeavesThePostAsItWas) {
  // Each case uses a trigger to make SQLite refuse one statement, and names the step the error
  // must report.
  struct Case {
    const char* name;
    const char* sabotage;
    PostReplaceStep step;
  };
  const Case cases[] = {
      {"row update refused", "CREATE TRIGGER no_update BEFORE UPDATE ON posts BEGIN SELECT RAISE(ABORT, 'no update'); END",
       PostReplaceStep::SavePost},
      {"chunk delete refused",
       "CREATE TRIGGER no_delete BEFORE DELETE ON chunks BEGIN SELECT RAISE(ABORT, 'no delete'); END",
       PostReplaceStep::DeleteChunks},
      {"third chunk refused",
       "CREATE TRIGGER no_third BEFORE INSERT ON chunks WHEN NEW.chunk_index = 2 BEGIN SELECT RAISE(ABORT, 'no'); END",
       PostReplaceStep::InsertChunk},
  };
  for (const auto& c : cases) {
    t.raw(c.sabotage);
    // With four chunks, the refusal at index 2 comes after the row update, the delete and two
    // inserts have succeeded. All of that has to be rolled back.
    auto replaced = replace_post_content_and_chunks(t.db(), "s", 7, content, new_chunks(4));
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.error().step, c.step) << c.name;
    auto post = get_post(t.db(), "s", 7).value();
    EXPECT_EQ(post->content_markdown, "old markdown") << c.name;
    EXPECT_EQ(post->content_hash, "old-hash") << c.name;
    auto chunks = list_site_chunks(t.db(), "s").value();
    ASSERT_EQ(chunks.size(), 2u) << c.name;
    EXPECT_EQ(chunks[0], testing::make_chunk("s", 7, 0)) << c.name;
    // The embedding disappears with its chunk, so its presence shows that the delete was undone as
    // well.
    EXPECT_TRUE(get_chunk_embedding(t.db(), "s_7_0").value()) << c.name;
    // Only one of the triggers exists at a time, hence `IF EXISTS`. A leftover would stop the next
    // case at the wrong step.
    t.raw("DROP TRIGGER IF EXISTS no_update");
    t.raw("DROP TRIGGER IF EXISTS no_delete");
    t.raw("DROP TRIGGER IF EXISTS no_third");
  }
  // The connection is usable again and no transaction is left open.
  ASSERT_TRUE(replace_post_content_and_chunks(t.db(), "s", 7, content, new_chunks(1)));
  EXPECT_EQ(list_site_chunks(t.db(), "s").value().size(), 1u);
}

TEST_F(ProcessedPostTest, ClearingContentHashesTouchesOnlyTheSite) {
  ASSERT_DB_OK(clear_site_content_hashes(t.db(), "s"));
  auto post = get_post(t.db(), "s", 7).value();
  EXPECT_FALSE(post->content_hash);
  EXPECT_EQ(post->content_markdown, "old markdown");
  EXPECT_EQ(post->content_clean, "text");
  // Uses a new post with a hash of its own and clears "s" a second time, so the surviving hash
  // proves the limit to one site.
  auto other = testing::make_post("other", 8);
  other.content_hash = "keep";
  ASSERT_DB_OK(upsert_post(t.db(), other));
  ASSERT_DB_OK(clear_site_content_hashes(t.db(), "s"));
  EXPECT_EQ(get_post(t.db(), "other", 8).value()->content_hash, "keep");
}

}  // namespace
}  // namespace orvane
