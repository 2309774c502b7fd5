/*
 * Embeds a site's chunks that have no vector yet, stores the vectors in the database and rebuilds
 * the site's vector collection from them. generate_site_embeddings drives the job: EmbeddingRun
 * sends the batches, saves the rows and keeps a record of each saved chunk, then
 * rebuild_collection adds the chunks embedded earlier and replaces the collection as a whole. The
 * database is the source and the collection is derived from it, which is why rebuild_site_index
 * can restore it from stored rows without a provider.
 */
#include "pipeline/embedding.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "ai/factory.hpp"
#include "app/memory.hpp"
#include "app/retry.hpp"
#include "base/time.hpp"
#include "logging/logger.hpp"
#include "pipeline/post_processing.hpp"
#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/processing_counts.hpp"
#include "vector/index_marker.hpp"
#include "vector/store.hpp"

namespace orvane::pipeline {

namespace {

constexpr const char* kTarget = kProcessLogTarget;

using Vectors = std::vector<ai::Embedding>;

// A failure after which embedding the batch's texts one by one would fail the same way.
bool fails_every_text(const std::string& error) {
  return error == "timeout" || is_auth_error(error) || is_rate_limit_error(error);
}

// A saved chunk's metadata for its vector record: the post it belongs to.
struct PostLink {
  std::string title;
  std::string permalink;
};

// One embedding pass over a site. embed_all cuts the chunks into batches, embed_batch requests
// their vectors and may fall back to embed_one_by_one, and save writes the rows and collects the
// records. The two kinds of failure differ: a provider failure is counted in the stats and the
// pass goes on with the next batch, while a database error is returned and ends it. The state's
// database, the reporter and the options are held by reference and must outlive the object.
class EmbeddingRun {
 public:
  EmbeddingRun(AppState& state, std::string_view site_id, const ai::ProviderHandle& provider, ProgressReporter& reporter,
               const ProcessingOptions& options)
      : db_(*state.db), site_id_(site_id), provider_(provider), reporter_(reporter), options_(options) {}

  // Embeds and stores every chunk; an error ends the call (rows written so far stay). Each batch takes its chunks
  // out of `chunks`: their texts then live on only in the records, not twice until the rebuild.
  TextResult<void> embed_all(std::vector<Chunk>& chunks) {
    total_ = static_cast<std::uint32_t>(chunks.size());
    // A batch size of 0 becomes 1; otherwise `start` would not advance and the loop would not end.
    const std::size_t size = std::max<std::size_t>(1, options_.embed_batch_size);
    for (std::size_t start = 0, index = 0; start < chunks.size(); start += size, ++index) {
      const auto first = chunks.begin() + static_cast<std::ptrdiff_t>(start);
      // The last batch may be smaller: 250 chunks at a size of 100 give batches of 100, 100 and
      // 50.
      const auto last = chunks.begin() + static_cast<std::ptrdiff_t>(std::min(chunks.size(), start + size));
      // The emptied chunks stay in the vector, so its size still bounds the loop, but the caller
      // must not read their texts afterwards.
      const std::vector<Chunk> batch(std::make_move_iterator(first), std::make_move_iterator(last));
      // Progress is reported just for batches that stored something; a batch that failed entirely
      // passes without a report.
      const auto before = stats_.embedded;
      if (auto done = embed_batch(batch, index); !done) return done;
      if (stats_.embedded > before) {
        reporter_.report("embedding", stats_.embedded, total_,
                         fmt::format("Embedded {}/{} chunks", stats_.embedded, total_));
      }
    }
    return {};
  }

  std::vector<vector::VectorRecord>& records() { return records_; }
  const EmbeddingStats& stats() const { return stats_; }

 private:
  // Counts `count` chunks as failed for `error`.
  void fail(std::uint32_t count, const std::string& error) {
    // The last error overwrites earlier ones, whereas refused_key stays set once an authentication
    // error has been seen.
    stats_.failed += count;
    stats_.last_error = error;
    if (is_auth_error(error)) stats_.refused_key = true;
  }

  TextResult<Vectors> request(const std::string& name, std::vector<std::string> texts, std::uint32_t attempts) {
    // The attempt captures its own provider handle and shared ownership of the texts, nothing of
    // this object. Retries and copies of the function then use one text list, which lives as long
    // as any of them.
    auto provider = provider_;
    auto input = std::make_shared<const std::vector<std::string>>(std::move(texts));
    std::function<ai::AiResult<Vectors>(std::stop_token)> attempt = [provider, input](std::stop_token stop) {
      return provider->embed(*input, stop);
    };
    return retry_with_backoff<Vectors>(name, attempts, options_.embed_attempt_limit, attempt, options_.retry);
  }

  TextResult<void> embed_batch(const std::vector<Chunk>& batch, std::size_t index) {
    // Kept for the whole method: the request gets a copy, because the fallback to single texts
    // needs them again.
    auto texts = embedding_input_texts(batch);
    log::info(kTarget, "Embedding batch {}: {} chunks", index + 1, texts.size());
    auto vectors = request(fmt::format("Embed batch {}", index), texts, options_.embed_attempts);
    if (!vectors) {
      log::error(kTarget, "Failed to embed batch {} after retries: {}", index, vectors.error());
      // A batch of one is not retried singly either, as that would repeat the same request.
      // Returning success lets the pass go on; the failure shows in the stats.
      if (fails_every_text(vectors.error()) || batch.size() == 1) {
        fail(static_cast<std::uint32_t>(batch.size()), vectors.error());
        return {};
      }
      return embed_one_by_one(batch, texts, index);
    }
    // With a different number of vectors there is no telling which belongs to which chunk, so none
    // of them is used.
    if (vectors->size() != batch.size()) {
      log::warn(kTarget, "Embedding count mismatch in batch {}: expected {}, got {}", index, batch.size(),
                vectors->size());
      if (batch.size() == 1) {
        fail(1, fmt::format("expected 1 vector, got {}", vectors->size()));
        return {};
      }
      return embed_one_by_one(batch, texts, index);
    }
    std::vector<const Chunk*> chunks;
    for (const auto& c : batch) chunks.push_back(&c);
    return save(chunks, std::move(*vectors), utc_now_rfc3339());
  }

  // Each text of a failed batch on its own, one attempt each.
  TextResult<void> embed_one_by_one(const std::vector<Chunk>& batch, const std::vector<std::string>& texts,
                                    std::size_t index) {
    log::info(kTarget, "Embedding the {} chunks of batch {} one at a time", batch.size(), index);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // The batch already had its retries, so a text gets a single attempt here.
      auto vector = request(fmt::format("Embed batch {} chunk {}", index, i), {texts[i]}, 1);
      if (!vector || vector->size() != 1) {
        const std::string error = vector ? fmt::format("expected 1 vector, got {}", vector->size()) : vector.error();
        log::error(kTarget, "Failed to embed chunk {}: {}", batch[i].id, error);
        // A reply with the wrong number of vectors concerns this text alone, so the next one is
        // still tried, whatever the error text says.
        if (vector || !fails_every_text(error)) {
          fail(1, error);
          continue;
        }
        // The current chunk and those after it are counted without being sent: a batch of 8 that
        // stops at i = 3 adds 5 failures. Chunks saved before that stay saved.
        fail(static_cast<std::uint32_t>(batch.size() - i), error);
        return {};
      }
      if (auto saved = save({&batch[i]}, std::move(*vector), utc_now_rfc3339()); !saved) return saved;
    }
    return {};
  }

  TextResult<std::optional<PostLink>> post_of(std::int64_t post_id) {
    // Remembers the last post looked up, so consecutive chunks of one post cost a single query. A
    // missing post is remembered too, as an empty link; a database error is returned and not
    // cached.
    if (cached_post_ && cached_post_->first == post_id) return cached_post_->second;
    auto post = get_post(db_, site_id_, post_id);
    if (!post) return tl::unexpected(db_error_text(post.error()));
    std::optional<PostLink> link;
    if (*post) link = PostLink{(*post)->title, (*post)->permalink};
    cached_post_.emplace(post_id, link);
    return link;
  }

  // Stores the vectors of `chunks` (pairwise) with one commit and keeps their records for the rebuild.
  TextResult<void> save(const std::vector<const Chunk*>& chunks, std::vector<ai::Embedding> vectors,
                        const std::string& time) {
    const std::string name(provider_->name());
    const auto dimension = static_cast<std::int32_t>(provider_->dimension());
    std::vector<ChunkEmbedding> rows;
    // `rows` and `owners` grow together, so one index names the same chunk in both. Skipped chunks
    // are in neither, which means that index is not the one into `chunks`.
    std::vector<std::pair<const Chunk*, PostLink>> owners;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      auto post = post_of(chunks[i]->post_id);
      if (!post) return tl::unexpected(post.error());
      // The chunk's post no longer exists: it counts as failed, but last_error is left alone and
      // the other chunks are still saved.
      if (!*post) {
        stats_.failed += 1;
        continue;
      }
      rows.push_back({chunks[i]->id, std::move(vectors[i]), name, dimension, time});
      owners.emplace_back(chunks[i], **post);
    }
    if (rows.empty()) return {};
    auto saved = save_chunk_embeddings(db_, rows);
    if (!saved) return tl::unexpected(db_error_text(saved.error()));
    // Flags rows by index so that the loop below leaves them out: a chunk whose row was not saved
    // must not reach the collection.
    std::vector<bool> failed(rows.size(), false);
    for (const auto& [index, error] : saved->failed_rows) {
      log::error(kTarget, "Failed to save embedding: {}", error.description());
      failed[index] = true;
      fail(1, error.description());
    }
    // Rows from the marking failure on are not taken as embedded. If it names row 3 of 8, rows 0
    // to 2 become records, less those that failed to save.
    const std::size_t kept = saved->marking_failure ? saved->marking_failure->first : rows.size();
    for (std::size_t j = 0; j < kept; ++j) {
      if (failed[j]) continue;
      const Chunk& chunk = *owners[j].first;
      // The vector is moved out only here, after the save has read the row.
      records_.push_back(vector::new_vector_record(site_id_, chunk.post_id, chunk.chunk_index, chunk.heading,
                                                   chunk.content, owners[j].second.title, owners[j].second.permalink,
                                                   std::move(rows[j].embedding)));
      stats_.embedded += 1;
    }
    // Returned after the loop, so the records and the embedded count already include the rows
    // before the failure.
    if (saved->marking_failure) return tl::unexpected(db_error_text(saved->marking_failure->second));
    return {};
  }

  DbConnection& db_;
  std::string site_id_;
  ai::ProviderHandle provider_;
  ProgressReporter& reporter_;
  const ProcessingOptions& options_;
  std::uint32_t total_ = 0;
  EmbeddingStats stats_;
  std::vector<vector::VectorRecord> records_;
  std::optional<std::pair<std::int64_t, std::optional<PostLink>>> cached_post_;
};

// The records of this call, then every other embedded chunk of the site with its stored vector. The stored
// vectors and the posts are read only when some embedded chunk is not among this call's records.
TextResult<void> complete_records(DbConnection& db, std::string_view site_id, std::vector<vector::VectorRecord>& records) {
  // The records of this call are embedded chunks, one each: when they are as many as the site's embedded
  // chunks, no other chunk is wanted, and the site's chunk texts need not be read at all.
  auto counts = get_processing_counts(db, site_id);
  if (!counts) return tl::unexpected(db_error_text(counts.error()));
  // Also ends the call for a site with no embedded chunks and no records.
  if (static_cast<std::size_t>(counts->embedded_chunks) == records.size()) return {};
  auto chunks = list_site_chunks(db, site_id);
  if (!chunks) return tl::unexpected(db_error_text(chunks.error()));
  std::unordered_set<std::string> present;
  // The ids compared below come from different places, the record's from new_vector_record and the
  // chunk's from the database. Both must be formed alike, or chunks of this call would be added a
  // second time.
  for (const auto& r : records) present.insert(r.id);
  // Points into `chunks`, which must not be resized before the last loop has moved the texts out.
  std::vector<Chunk*> others;
  for (auto& chunk : *chunks) {
    if (chunk.embedded_at && !present.count(chunk.id)) others.push_back(&chunk);
  }
  if (others.empty()) return {};

  auto embeddings = list_site_embeddings(db, site_id);
  if (!embeddings) return tl::unexpected(db_error_text(embeddings.error()));
  // Only titles and permalinks are wanted: a site's post texts would outweigh its vectors.
  auto posts = list_site_posts_without_texts(db, site_id);
  if (!posts) return tl::unexpected(db_error_text(posts.error()));
  std::unordered_map<std::string, std::vector<float>> vectors;
  // The vectors are moved, not copied, so a site's embeddings are not held twice.
  for (auto& e : *embeddings) vectors.emplace(e.chunk_id, std::move(e.embedding));
  std::unordered_map<std::int64_t, const Post*> by_id;
  for (const auto& p : *posts) by_id.emplace(p.id, &p);

  for (Chunk* chunk : others) {
    auto vector = vectors.find(chunk->id);
    auto post = by_id.find(chunk->post_id);
    // An embedded chunk with no stored vector or no listed post is left out of the collection, and
    // the rebuild goes on without it.
    if (vector == vectors.end() || post == by_id.end()) continue;
    records.push_back(vector::new_vector_record(site_id, chunk->post_id, chunk->chunk_index, std::move(chunk->heading),
                                                std::move(chunk->content), post->second->title,
                                                post->second->permalink, std::move(vector->second)));
  }
  return {};
}

// Replaces the site's collection with `records` plus what complete_records adds. The database is
// read before anything is deleted, so a failed read leaves the old collection in place. Without
// any records the collection is just cleared.
TextResult<void> rebuild_collection(DbConnection& db, vector::VectorStore& store, std::string_view site_id,
                                    std::vector<vector::VectorRecord> records, ProgressReporter& reporter) {
  // The total is 0 because the number of vectors is known only after the stored ones are read.
  reporter.report("indexing", 0, 0, "Indexing vectors...");
  if (auto completed = complete_records(db, site_id, records); !completed) return completed;
  // Taken before the records are moved into the store.
  const auto count = static_cast<std::uint32_t>(records.size());
  reporter.report("indexing", 0, count, fmt::format("Indexing {} vectors...", count));
  if (auto cleared = vector::delete_site_collection(store, site_id); !cleared) {
    return tl::unexpected(fmt::format("Failed to clear vector store: {}", cleared.error()));
  }
  if (!records.empty()) {
    // Each step runs only if the one before succeeded. The marker comes last, so a failure while
    // adding leaves the new collection without it, and collection_needs_repair counts a collection
    // without a marker as unable to serve.
    auto added = vector::ensure_site_collection(store, site_id)
                     .and_then([&] { return vector::add_vector_records(store, site_id, std::move(records)); })
                     .and_then([&] { return vector::write_index_marker(store, site_id); });
    if (!added) return tl::unexpected(fmt::format("Failed to add to vector store: {}", added.error()));
  }
  log::info(kTarget, "Rebuilt vector index with all embedded chunks for site {}", site_id);
  return {};
}

TextResult<std::filesystem::path> data_dir_of(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return tl::unexpected(AppError::vector_store("No app data dir: " + dir.error()).display());
  return *dir;
}

// The site has embedded chunks and its collection cannot serve them (no store, not loaded, no marker), or
// the collection holds more points than the site has embedded chunks: those of chunks removed since, such as
// a post's that is protected now, whose text must not stay searchable.
TextResult<bool> collection_needs_repair(DbConnection& db, const std::filesystem::path& data_dir,
                                         std::uint32_t dimension, std::string_view site_id,
                                         const vector::VectorStore* open_store) {
  auto counts = get_processing_counts(db, site_id);
  if (!counts) return tl::unexpected(db_error_text(counts.error()));
  // A negative count is raised to 0 first; converted directly it would become a huge number, and
  // no point count could exceed it.
  const auto embedded = static_cast<std::uint64_t>(std::max<std::int64_t>(counts->embedded_chunks, 0));
  // Holds a store opened here; `open_store` then points into it, so it has to live until the
  // function returns.
  std::optional<vector::VectorStore> opened;
  if (!open_store) {
    auto store = vector::open_vector_store(data_dir, dimension, false);
    // Without a store there is something to repair only if the site has embedded chunks.
    if (!store) return embedded > 0;
    opened.emplace(std::move(*store));
    open_store = &*opened;
  }
  // Comes before the test for zero, since a site with no embedded chunks left may still have
  // points to remove. 120 points against 100 embedded chunks need a repair; an unknown point count
  // decides nothing.
  if (auto points = vector::site_collection_points(*open_store, site_id); points && *points > embedded) return true;
  if (embedded == 0) return false;
  return !vector::site_collection_ready(*open_store, site_id);
}

}  // namespace

// Gives one text per chunk in the same order, which embed_batch relies on to pair vectors with
// chunks. The heading goes in front so that it shapes the vector too: "Setup" and "Run it." become
// "Setup", a blank line and "Run it.".
std::vector<std::string> embedding_input_texts(const std::vector<Chunk>& chunks) {
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  for (const auto& c : chunks) texts.push_back(c.heading ? *c.heading + "\n\n" + c.content : c.content);
  return texts;
}

TextResult<bool> embedding_work_pending(AppHandle& app, AppState& state, std::string_view site_id) {
  auto counts = get_processing_counts(*state.db, site_id);
  if (!counts) return tl::unexpected(db_error_text(counts.error()));
  // The counts alone can settle the answer; the store is opened only when every chunk is embedded.
  if (counts->total_chunks > counts->embedded_chunks) return true;
  auto dir = data_dir_of(app);
  if (!dir) return tl::unexpected(dir.error());
  const auto dimension = static_cast<std::uint32_t>(ai::embedding_dimension(*state.db));
  return collection_needs_repair(*state.db, *dir, dimension, site_id, nullptr);
}

// Runs the whole job and returns its counts. Provider failures on single texts or batches do not
// make it fail: the chunks that succeeded are still indexed, so callers have to read the stats as
// well. Database and store errors are returned, and embeddings saved before them stay in the
// database.
TextResult<EmbeddingStats> generate_site_embeddings(AppHandle& app, AppState& state, std::string_view site_id,
                                                    ProgressReporter& reporter, const ProcessingOptions& options) {
  reporter.report("embedding", 0, 0, "Starting embedding generation...");
  auto provider = ai::require_ai_provider(*state.db, state.secret_service);
  if (!provider) return tl::unexpected(provider.error().display());
  // Checked before the chunks are read, so an unreachable provider ends the job at once instead of
  // failing batch by batch.
  if (auto healthy = (*provider)->health_check(); !healthy) return tl::unexpected(healthy.error());
  DbConnection& db = *state.db;
  auto chunks = list_unembedded_chunks(db, site_id);
  if (!chunks) return tl::unexpected(db_error_text(chunks.error()));
  auto dir = data_dir_of(app);
  if (!dir) return tl::unexpected(dir.error());
  const auto dimension = static_cast<std::uint32_t>((*provider)->dimension());

  // Even with nothing to embed, the collection may lack vectors or hold points of removed chunks;
  // the job then goes on with an empty list and just rebuilds.
  if (chunks->empty()) {
    auto repair = collection_needs_repair(db, *dir, dimension, site_id, nullptr);
    if (!repair) return tl::unexpected(repair.error());
    if (!*repair) {
      log::info(kTarget, "No chunks to embed");
      return EmbeddingStats{};
    }
    log::info(kTarget, "No chunks to embed, but the vector index of site {} is missing or holds removed chunks; rebuilding it", site_id);
  } else {
    log::info(kTarget, "Found {} chunks to embed", chunks->size());
  }

  // Opened before any chunk is sent, so a store that cannot be opened costs no embedding requests.
  auto store = vector::open_vector_store(*dir, dimension, true);
  if (!store) return tl::unexpected(store.error().display());
  EmbeddingRun run(state, site_id, *provider, reporter, options);
  if (auto embedded = run.embed_all(*chunks); !embedded) return tl::unexpected(embedded.error());
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<Chunk>().swap(*chunks);  // their texts are in the records now
  // Nothing new was stored, either because there was nothing to embed or because every chunk
  // failed. The rebuild is skipped unless the collection needs it; the check is given the store
  // already open here.
  if (run.records().empty()) {
    auto repair = collection_needs_repair(db, *dir, dimension, site_id, &*store);
    if (!repair) return tl::unexpected(repair.error());
    if (!*repair) return run.stats();
  }
  if (auto rebuilt = rebuild_collection(db, *store, site_id, std::move(run.records()), reporter); !rebuilt) {
    return tl::unexpected(rebuilt.error());
  }
  // The graph and the rebuild's buffers go with the store; their pages go back now, not when the job ends.
  *store = vector::VectorStore{};
  release_free_memory();
  return run.stats();
}

// Rebuilds the collection from the stored embeddings alone, without a provider. Starting from an
// empty list makes complete_records load every embedded chunk that still has its vector and post.
// It runs again inside rebuild_collection, where it returns after the count when none was left
// out.
TextResult<void> rebuild_site_index(AppHandle& app, AppState& state, std::string_view site_id) {
  DbConnection& db = *state.db;
  std::vector<vector::VectorRecord> records;
  if (auto completed = complete_records(db, site_id, records); !completed) return completed;
  auto dir = data_dir_of(app);
  if (!dir) return tl::unexpected(dir.error());
  // The query vectors of an analysis are the stored ones, so the collection takes their dimension.
  const auto dimension = records.empty() ? 0u : static_cast<std::uint32_t>(records.front().vector.size());
  // The dimension is 0 when nothing is stored; the rebuild then has no vectors to add and clears
  // the collection.
  auto store = vector::open_vector_store(*dir, dimension, true);
  if (!store) return tl::unexpected(store.error().display());
  log::info(kTarget, "Rebuilding the vector index of site {} from {} stored embeddings", site_id, records.size());
  NullProgressReporter quiet;
  return rebuild_collection(db, *store, site_id, std::move(records), quiet);
}

}  // namespace orvane::pipeline
