/*
 * Stands in for the outside world of the analysis suites: a chat model that answers from a
 * function of the test, a retry environment that runs attempts inline and notes its pauses, and
 * helpers that write rows and vectors directly. Seeding goes from post to chunk to embedding,
 * collects the vectors on the way and builds the index from them last. Prompts and recorded pauses
 * may arrive from several threads, so a mutex guards each list.
 */
#include "analysis/analysis_fixture.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "vector/store.hpp"

namespace orvane::testing {

// The lock covers only the push, so replies run side by side; a reply function that changes
// captured state under a parallel run must guard it itself. Prompts are kept in order of arrival,
// which such a run does not fix.
ai::AiResult<std::string> ScriptedChat::do_generate(const std::string& prompt, std::stop_token) const {
  ++calls_;
  {
    std::lock_guard lock(mutex_);
    prompts_.push_back(prompt);
  }
  return reply_(prompt);
}

std::vector<std::string> ScriptedChat::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::string prompt_title(const std::string& prompt) {
  const auto at = prompt.find("\nTitle: ");
  if (at == std::string::npos) return {};
  // The 8 is the length of the searched text, its newline included. In "TARGET PAGE:\nTitle: Post
  // 2\nSummary" the match is at 12, the title starts at 20 and the next newline at 26 leaves six
  // characters. If no newline follows, substr runs to the end.
  const auto start = at + 8;
  return prompt.substr(start, prompt.find('\n', start) - start);
}

std::string anchor_reply(const std::string& anchor, double confidence, const std::string& reasoning) {
  return nlohmann::json{{"anchor", anchor}, {"reasoning", reasoning}, {"confidence", confidence}}.dump();
}

RecordedRetry::RecordedRetry() {
  // The discoveries of one run retry side by side.
  env.sleep = [waits = waits, lock = std::make_shared<std::mutex>()](std::chrono::milliseconds d) {
    // The lambdas capture the shared pointers, not `this`, so a copied `env` still writes to the
    // same list.
    const std::lock_guard held(*lock);
    waits->push_back(d);
  };
  env.run_with_limit = [time_out = time_out](const std::function<void(std::stop_token)>& attempt,
                                             std::chrono::milliseconds) {
    attempt(std::stop_token{});
    // Read only after the attempt has finished, so an attempt that counts as timed out has still
    // made its request.
    return !time_out->load();
  };
}

std::vector<float> axis(std::size_t base) {
  std::vector<float> v(kSeedDimension, 0.0f);
  v[base] = 1.0f;
  return v;
}

std::vector<float> toward(std::size_t base, float similarity, std::size_t side) {
  std::vector<float> v(kSeedDimension, 0.0f);
  v[base] = similarity;
  // Keeps the length at 1, so the dot product with axis `base` is the cosine itself: similarity
  // 0.6 gives 0.8 on `side`. Similarity must lie within -1 and 1, or the root is NaN.
  v[side] = std::sqrt(1.0f - similarity * similarity);
  return v;
}

std::string seed_permalink(std::int64_t post_id) { return std::string(kSeedSiteUrl) + "/p" + std::to_string(post_id) + "/"; }

// A failed ASSERT leaves only this function; the calling test runs on with a partly seeded site.
void seed_site(AppFixture& fx, const std::string& site_id, const std::vector<SeedPost>& posts, bool build_index) {
  auto& db = *fx.state->db;
  std::vector<vector::VectorRecord> records;
  for (const auto& seed : posts) {
    Post post;
    post.id = seed.id;
    post.site_id = site_id;
    post.type = "post";
    post.title = seed.title.empty() ? "Post " + std::to_string(seed.id) : seed.title;
    post.permalink = seed_permalink(seed.id);
    post.content_raw = seed.content_raw.empty() ? "<p>" + post.title + " text</p>" : seed.content_raw;
    post.word_count = seed.word_count;
    post.builder_type = seed.builder_type;
    if (!seed.no_editable_form) post.content_editable = seed.content_editable.value_or(post.content_raw);
    ASSERT_TRUE(upsert_post(db, post).has_value());
    for (std::size_t i = 0; i < seed.chunks.size(); ++i) {
      const auto& c = seed.chunks[i];
      Chunk chunk;
      chunk.id = site_id + "_" + std::to_string(seed.id) + "_" + std::to_string(i);
      chunk.site_id = site_id;
      chunk.post_id = seed.id;
      chunk.chunk_index = static_cast<std::int32_t>(i);
      chunk.content = c.content;
      chunk.content_hash = "h";
      chunk.word_count = c.word_count;
      chunk.created_at = "2024-01-01T00:00:00Z";
      ASSERT_TRUE(upsert_chunk(db, chunk).has_value());
      // Such a chunk stays unmarked and gets neither an embedding row nor an index record.
      if (c.vector.empty()) continue;
      ASSERT_TRUE(mark_chunk_embedded(db, chunk.id, "OpenAI", "2024-01-01T00:00:00Z").has_value());
      ChunkEmbedding e{chunk.id, c.vector, "OpenAI", static_cast<std::int32_t>(c.vector.size()), "2024-01-01T00:00:00Z"};
      ASSERT_TRUE(upsert_chunk_embedding(db, e).has_value());
      records.push_back(vector::new_vector_record(site_id, seed.id, chunk.chunk_index, std::nullopt, c.content,
                                                  post.title, post.permalink, c.vector));
    }
  }
  if (!build_index) return;
  auto store = vector::open_vector_store(fx.data_dir(), kSeedDimension, true);
  ASSERT_TRUE(store.has_value()) << store.error().display();
  // Dropped first so that records of an earlier seeding do not remain in the index.
  ASSERT_TRUE(vector::delete_site_collection(*store, site_id).has_value());
  ASSERT_TRUE(vector::ensure_site_collection(*store, site_id).has_value());
  auto added = vector::add_vector_records(*store, site_id, std::move(records));
  ASSERT_TRUE(added.has_value()) << added.error();
  // As the embedding step does: the engine loads a saved graph only where this marker stands.
  const auto dir = fx.data_dir() / "vectors" / vector::collection_name(site_id);
  ASSERT_TRUE(std::filesystem::exists(dir / "hnsw.graph"));
  std::ofstream(dir / "hnsw.bin", std::ios::binary) << "marker";
}

std::string seed_opportunity(AppFixture& fx, const std::string& site_id, std::int64_t source, std::int64_t target,
                             const std::string& status, std::optional<double> score, const std::string& keyword) {
  Opportunity row;
  row.id = new_uuid_v4();
  row.site_id = site_id;
  row.source_post_id = source;
  row.target_post_id = target;
  row.keyword = keyword;
  row.context = "ctx";
  row.score = score;
  row.ai_reasoning = "why";
  row.status = status;
  row.created_at = "2024-01-01T00:00:00Z";
  // EXPECT, because ASSERT needs a void function; the id is returned even when the insert failed.
  EXPECT_TRUE(insert_opportunity(*fx.state->db, row).has_value());
  return row.id;
}

std::vector<std::string> logged(const std::string& level) {
  std::vector<std::string> out;
  for (const auto& e : log_buffer()->all())
    if (e.level == level) out.push_back(e.message);
  return out;
}

}  // namespace orvane::testing
