#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logging/log_buffer.hpp"
#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/statement.hpp"
#include "support/app_fixture.hpp"
#include "support/collection_damage.hpp"
#include "ombreldb/collection.hpp"
#include "vector/store.hpp"

namespace orvane::vector {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDim = 24;

std::vector<float> random_vector(std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal;
  std::vector<float> v(kDim);
  for (auto& x : v) x = normal(gen);
  return v;
}

std::vector<float> unit(std::size_t axis) {
  std::vector<float> v(kDim, 0.0f);
  v[axis] = 1.0f;
  return v;
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
  }
  return dot / std::sqrt(na * nb);
}

// What the site's rows give the rebuild: chunk, post and stored vector, as the embedding step reads them.
std::vector<VectorRecord> stored_records(DbConnection& db, const std::string& site_id) {
  auto chunks = list_site_chunks(db, site_id);
  auto embeddings = list_site_embeddings(db, site_id);
  auto posts = list_site_posts(db, site_id);
  EXPECT_TRUE(chunks && embeddings && posts);
  std::map<std::string, std::vector<float>> by_chunk;
  for (auto& e : *embeddings) by_chunk[e.chunk_id] = e.embedding;
  std::map<std::int64_t, Post> by_post;
  for (auto& p : *posts) by_post[p.id] = p;
  std::vector<VectorRecord> records;
  for (auto& c : *chunks) {
    const auto& post = by_post.at(c.post_id);
    records.push_back(new_vector_record(site_id, c.post_id, c.chunk_index, c.heading, c.content, post.title,
                                        post.permalink, by_chunk.at(c.id)));
  }
  return records;
}

class VectorStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { log_buffer()->clear(); }

  fs::path vectors_dir() const { return fx.data_dir() / "vectors"; }
  fs::path collection_dir(const std::string& site_id) const { return vectors_dir() / collection_name(site_id); }

  VectorStore open(bool create, std::uint32_t dimension = kDim) {
    auto store = open_vector_store(*fx.app().app_data_dir(), dimension, create);
    EXPECT_TRUE(store) << (store ? "" : store.error().display());
    return store ? std::move(*store) : VectorStore{};
  }

  // Stores `posts` posts of `chunks` chunks each, with their embeddings, in the site's tables.
  void seed_site(const std::string& site_id, int posts, int chunks,
                 const std::function<std::vector<float>(int post, int chunk)>& vector_of) {
    auto& db = *fx.state->db;
    // One transaction: a commit per row would spend the test's time in fsync.
    ASSERT_TRUE(execute(db, "BEGIN"));
    for (int p = 1; p <= posts; ++p) {
      Post post;
      post.id = p;
      post.site_id = site_id;
      post.type = "post";
      post.title = fmt::format("Post {}", p);
      post.permalink = fmt::format("https://site.test/post-{}", p);
      post.content_raw = "<p>text</p>";
      ASSERT_TRUE(upsert_post(db, post));
      for (int c = 0; c < chunks; ++c) {
        Chunk chunk;
        chunk.id = chunk_id(site_id, p, c);
        chunk.site_id = site_id;
        chunk.post_id = p;
        chunk.chunk_index = c;
        if (c % 2 == 0) chunk.heading = fmt::format("Heading {}", c);
        chunk.content = fmt::format("Chunk {} of post {}", c, p);
        chunk.content_hash = std::string(64, 'a');
        chunk.word_count = 5;
        chunk.created_at = "2026-01-01T00:00:00+00:00";
        ASSERT_TRUE(upsert_chunk(db, chunk));
        ChunkEmbedding embedding{chunk.id, vector_of(p, c), "Test", static_cast<std::int32_t>(kDim),
                                 "2026-01-01T00:00:00+00:00"};
        ASSERT_TRUE(upsert_chunk_embedding(db, embedding));
        ASSERT_TRUE(mark_chunk_embedded(db, chunk.id, "Test", "2026-01-01T00:00:00+00:00"));
      }
    }
    ASSERT_TRUE(execute(db, "COMMIT"));
  }

  // The embedding step's rebuild: delete, ensure, one add, then the index marker.
  void rebuild(VectorStore& store, const std::string& site_id) {
    ASSERT_TRUE(delete_site_collection(store, site_id));
    auto ensured = ensure_site_collection(store, site_id);
    ASSERT_TRUE(ensured) << ensured.error();
    auto added = add_vector_records(store, site_id, stored_records(*fx.state->db, site_id));
    ASSERT_TRUE(added) << added.error();
    write_marker(site_id);
  }

  // What the embedding step writes after its add; without it a reopened collection has an empty index.
  void write_marker(const std::string& site_id) {
    const auto dir = collection_dir(site_id);
    if (!fs::exists(dir / "hnsw.bin") && fs::exists(dir / "hnsw.graph")) std::ofstream(dir / "hnsw.bin") << "marker";
  }

  std::vector<std::string> store_log(const std::string& level) const {
    std::vector<std::string> lines;
    for (const auto& e : log_buffer()->all()) {
      if (e.target == kStoreLogTarget && e.level == level) lines.push_back(e.message);
    }
    return lines;
  }

  // Ids of the k chunks most similar to `query` by exact cosine, leaving out the excluded posts.
  std::vector<std::string> brute_force(const std::string& site_id, const std::vector<float>& query, std::size_t k,
                                       const std::set<std::int64_t>& excluded) {
    auto records = stored_records(*fx.state->db, site_id);
    std::erase_if(records, [&](const VectorRecord& r) { return excluded.count(r.post_id) > 0; });
    std::stable_sort(records.begin(), records.end(), [&](const VectorRecord& a, const VectorRecord& b) {
      return cosine(a.vector, query) > cosine(b.vector, query);
    });
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < std::min(k, records.size()); ++i) ids.push_back(records[i].id);
    return ids;
  }

  orvane::testing::AppFixture fx;
};

std::vector<std::string> ids_of(const std::vector<VectorSearchResult>& results) {
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r.record.id);
  return ids;
}

TEST_F(VectorStoreTest, RebuildsReopensSearchesExcludesAndDeletes) {
  const auto site = fx.insert_site();
  seed_site(site, 30, 10, [](int p, int c) { return random_vector(p * 100 + c); });
  {
    auto store = open(true);
    rebuild(store, site);
  }
  for (const char* file : {"config.json", "hnsw.graph", "hnsw.vectors", "id_mappings.bin", "hnsw.bin"}) {
    EXPECT_TRUE(fs::exists(collection_dir(site) / file)) << file;
  }

  log_buffer()->clear();
  auto store = open(false);
  EXPECT_EQ(store.path, vectors_dir().string());
  EXPECT_EQ(store_log("INFO"), (std::vector<std::string>{
                                   "Opening OmbrelDB at path: " + vectors_dir().string(),
                                   fmt::format("OmbrelDB opened with 1 collections: [\"{}\"]", collection_name(site))}));

  const auto query = random_vector(5 * 100 + 3);
  auto hits = search_similar_chunks(store, site, query, 10, {});
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 10u);
  EXPECT_EQ(ids_of(*hits), brute_force(site, query, 10, {}));
  const auto& best = hits->front();
  EXPECT_EQ(best.record.id, fmt::format("{}_5_3", site));
  EXPECT_EQ(best.record.site_id, site);
  EXPECT_EQ(best.record.post_id, 5);
  EXPECT_EQ(best.record.chunk_index, 3);
  EXPECT_FALSE(best.record.heading);
  EXPECT_EQ(best.record.content, "Chunk 3 of post 5");
  EXPECT_EQ(best.record.post_title, "Post 5");
  EXPECT_EQ(best.record.post_url, "https://site.test/post-5");
  EXPECT_TRUE(best.record.vector.empty());
  EXPECT_NEAR(best.similarity, 1.0f, 1e-5f);
  for (std::size_t i = 0; i < hits->size(); ++i) {
    const auto& h = (*hits)[i];
    EXPECT_EQ(h.similarity, 1.0f - h.distance);
    if (i > 0) {
      EXPECT_LE(h.similarity, (*hits)[i - 1].similarity);
    }
  }
  EXPECT_EQ((*hits)[1].record.heading.has_value(), (*hits)[1].record.chunk_index % 2 == 0);

  auto without_post = search_similar_chunks(store, site, query, 10, {5});
  ASSERT_TRUE(without_post) << without_post.error();
  EXPECT_EQ(ids_of(*without_post), brute_force(site, query, 10, {5}));

  ASSERT_TRUE(delete_site_collection(store, site));
  EXPECT_FALSE(fs::exists(collection_dir(site)));
  auto after = search_similar_chunks(store, site, query, 10, {});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  EXPECT_TRUE(delete_site_collection(store, site)) << "deleting what is not there is no failure";
}

TEST_F(VectorStoreTest, OpeningWithoutCreateNeedsTheDirectory) {
  auto missing = open_vector_store(*fx.app().app_data_dir(), kDim, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Vector store error: Vector store not initialized. Please process and embed content first.");
  EXPECT_FALSE(fs::exists(vectors_dir()));

  auto created = open(true);
  EXPECT_TRUE(fs::is_directory(vectors_dir()));
  EXPECT_EQ(created.dimension, kDim);
  EXPECT_EQ(store_log("INFO").back(), "OmbrelDB opened with 0 collections: []");
  EXPECT_TRUE(open_vector_store(*fx.app().app_data_dir(), kDim, false));
}

TEST_F(VectorStoreTest, OpeningOverAPlainFileFailsWithTheEnginesText) {
  fs::create_directories(fx.data_dir());
  std::ofstream(vectors_dir()) << "not a directory";
  auto store = open_vector_store(*fx.app().app_data_dir(), kDim, false);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), AppError::Kind::VectorStore);
  EXPECT_NE(store.error().text().find("[OMBREL-011] IO error: "), std::string::npos) << store.error().text();
  auto creating = open_vector_store(*fx.app().app_data_dir(), kDim, true);
  ASSERT_FALSE(creating);
  EXPECT_EQ(creating.error().text().rfind("Failed to create dir: ", 0), 0u) << creating.error().text();
}

TEST_F(VectorStoreTest, SiteWithoutCollectionAndCollectionMisuse) {
  const auto site = fx.insert_site();
  auto store = open(true);
  auto none = search_similar_chunks(store, site, unit(0), 10, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  auto record = new_vector_record(site, 1, 0, std::nullopt, "c", "t", "u", unit(0));
  auto not_found = add_vector_records(store, site, {record});
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "Collection not found");

  ASSERT_TRUE(ensure_site_collection(store, site));
  auto short_record = new_vector_record(site, 1, 1, std::nullopt, "c", "t", "u", {1.0f, 2.0f, 3.0f});
  auto mismatch = add_vector_records(store, site, {record, short_record});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "[OMBREL-004] Vector dimension mismatch: expected 24, got 3");

  ASSERT_TRUE(add_vector_records(store, site, {record}));
  write_marker(site);
  auto bad_query = search_similar_chunks(store, site, std::vector<float>(kDim + 1, 1.0f), 10, {});
  ASSERT_FALSE(bad_query);
  EXPECT_EQ(bad_query.error(), "[OMBREL-004] Vector dimension mismatch: expected 24, got 25");

  // An existing collection is kept whatever dimension the store was opened with.
  auto other = open(false, 8);
  EXPECT_TRUE(ensure_site_collection(other, site));
  auto hits = search_similar_chunks(other, site, unit(0), 10, {});
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().record.id, record.id);
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The add hands the engine its records one at a time and the index takes the vectors back from the storage. The
// collection must still be the one that storing and indexing the points one after another gives: the same
// index files, payloads and answers, here against a collection filled one point per upsert.
TEST_F(VectorStoreTest, AddedRecordsGiveTheCollectionThatOnePointAtATimeGives) {
  const auto site = fx.insert_site();
  seed_site(site, 15, 9, [](int p, int c) { return random_vector(p * 100 + c); });
  {
    auto store = open(true);
    rebuild(store, site);
  }
  const auto records = stored_records(*fx.state->db, site);
  ASSERT_GT(records.size(), 100u) << "more points than the engine ranks by brute force";
  const fs::path reference_dir = fx.data_dir() / "reference";
  {
    auto reference = ombreldb::Collection::create(reference_dir, kDim, ombreldb::DistanceMetric::Cosine);
    ASSERT_TRUE(reference);
    auto copies = records;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const auto point = record_to_point(i, copies[i]);
      ASSERT_TRUE(reference->upsert(std::span<const ombreldb::Point>(&point, 1)));
    }
    ASSERT_TRUE(reference->flush());
  }
  for (const char* file : {"hnsw.graph", "hnsw.vectors", "id_mappings.bin", "vectors.dat", "payloads.log"}) {
    EXPECT_EQ(file_bytes(collection_dir(site) / file), file_bytes(reference_dir / file)) << file;
  }

  std::ofstream(reference_dir / "hnsw.bin") << "marker";
  auto rebuilt = ombreldb::Collection::open(collection_dir(site));
  auto reference = ombreldb::Collection::open(reference_dir);
  ASSERT_TRUE(rebuilt && reference);
  for (std::uint32_t q = 0; q < 12; ++q) {
    const auto query = random_vector(90000 + q);
    auto got = rebuilt->search(query, 10);
    auto want = reference->search(query, 10);
    ASSERT_TRUE(got && want);
    ASSERT_EQ(got->size(), 10u);
    ASSERT_EQ(got->size(), want->size());
    for (std::size_t i = 0; i < want->size(); ++i) {
      EXPECT_EQ((*got)[i].point.id, (*want)[i].point.id);
      EXPECT_EQ((*got)[i].score, (*want)[i].score);
      EXPECT_EQ((*got)[i].point.payload, (*want)[i].point.payload);
    }
  }
}

// One post whose chunks all lie next to the query crowds every other post out of the first 2·k hits.
TEST_F(VectorStoreTest, ExcludedPostsDoNotCrowdOutTheOthers) {
  const auto site = fx.insert_site();
  seed_site(site, 21, 12, [](int p, int c) {
    auto v = random_vector(p * 100 + c);
    if (p == 1) {
      for (auto& x : v) x *= 0.01f;
      v[0] += 1.0f;
    } else {
      v[0] = std::abs(v[0]);
    }
    return v;
  });
  {
    auto store = open(true);
    rebuild(store, site);
  }
  auto store = open(false);
  const auto query = unit(0);

  auto plain = search_similar_chunks(store, site, query, 5, {});
  ASSERT_TRUE(plain);
  for (const auto& h : *plain) EXPECT_EQ(h.record.post_id, 1);

  for (std::size_t k : {1u, 10u, 40u}) {
    auto hits = search_similar_chunks(store, site, query, k, {1});
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(ids_of(*hits), brute_force(site, query, k, {1})) << "k = " << k;
  }

  std::vector<std::int64_t> every_post;
  for (int p = 1; p <= 21; ++p) every_post.push_back(p);
  auto nothing_left = search_similar_chunks(store, site, query, 10, every_post);
  ASSERT_TRUE(nothing_left) << nothing_left.error();
  EXPECT_TRUE(nothing_left->empty());

  auto all_but_one = every_post;
  all_but_one.pop_back();
  auto last_post = search_similar_chunks(store, site, query, 100, all_but_one);
  ASSERT_TRUE(last_post) << last_post.error();
  EXPECT_EQ(last_post->size(), 12u) << "every chunk of the one post left, however far down";
}

using testing::CollectionDamage;

class DamagedCollectionTest : public VectorStoreTest, public ::testing::WithParamInterface<CollectionDamage> {};

TEST_P(DamagedCollectionTest, FailsSearchAndRebuildUntilDeletedThenRebuildsClean) {
  const auto site = fx.insert_site();
  const auto healthy = fx.insert_site();
  seed_site(site, 3, 4, [](int p, int c) { return random_vector(p * 10 + c); });
  {
    auto store = open(true);
    rebuild(store, site);
    ASSERT_TRUE(ensure_site_collection(store, healthy));
    ASSERT_TRUE(add_vector_records(store, healthy, {new_vector_record(healthy, 1, 0, {}, "c", "t", "u", unit(1))}));
    write_marker(healthy);
  }
  GetParam().apply(collection_dir(site));

  log_buffer()->clear();
  ::testing::internal::CaptureStderr();
  auto store = open(false);
  const auto stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stderr_text.find("Failed to load collection"), std::string::npos) << stderr_text;
  const auto warnings = store_log("WARN");
  ASSERT_EQ(warnings.size(), 1u);
  const auto prefix = fmt::format("Failed to load collection {}: [OMBREL-", collection_name(site));
  EXPECT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
  EXPECT_EQ(store_log("INFO").back(),
            fmt::format("OmbrelDB opened with 1 collections: [\"{}\"]", collection_name(healthy)));

  const auto refusal = fmt::format("Vector store error: Collection '{}' could not be loaded: [OMBREL-", collection_name(site));
  auto searched = search_similar_chunks(store, site, random_vector(10), 3, {});
  ASSERT_FALSE(searched) << "a damaged collection must not read as empty";
  EXPECT_EQ(searched.error().rfind(refusal, 0), 0u) << searched.error();
  auto ensured = ensure_site_collection(store, site);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().rfind(refusal, 0), 0u) << ensured.error();
  auto added = add_vector_records(store, site, stored_records(*fx.state->db, site));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().rfind(refusal, 0), 0u) << added.error();
  EXPECT_TRUE(search_similar_chunks(store, healthy, unit(1), 3, {}).value().size() == 1);

  // The rebuild's delete clears the damaged directory, so the collection is made afresh.
  rebuild(store, site);
  auto hits = search_similar_chunks(store, site, random_vector(2 * 10 + 1), 3, {});
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ(hits->front().record.id, fmt::format("{}_2_1", site));

  auto reopened = open(false);
  EXPECT_TRUE(store_log("WARN").size() == 1u) << "no new warning after the rebuild";
  auto again = search_similar_chunks(reopened, site, random_vector(2 * 10 + 1), 3, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(ids_of(*again), ids_of(*hits));
}

void overwrite(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::trunc) << text; }

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedCollectionTest, ::testing::ValuesIn(testing::unloadable_damages()),
    [](const ::testing::TestParamInfo<CollectionDamage>& info) { return std::string(info.param.name); });

TEST_F(VectorStoreTest, TornPayloadLogIsRepairedWithOneWarningAndACleanOpenWarnsOfNothing) {
  const auto site = fx.insert_site();
  seed_site(site, 2, 3, [](int p, int c) { return random_vector(p * 10 + c); });
  {
    auto store = open(true);
    rebuild(store, site);
  }
  log_buffer()->clear();
  { auto clean = open(false); }
  EXPECT_TRUE(store_log("WARN").empty());

  // What a crash during the append of a store record leaves: its marker and part of its id.
  const auto log = collection_dir(site) / "payloads.log";
  const auto whole = fs::file_size(log);
  std::ofstream(log, std::ios::binary | std::ios::app) << std::string("\x01\x07\x00", 3);
  log_buffer()->clear();
  {
    auto store = open(false);
    const auto warnings = store_log("WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], fmt::format("Collection '{}' repaired at open: payloads.log: cut 3 torn bytes at offset {}",
                                       collection_name(site), whole));
    EXPECT_EQ(fs::file_size(log), whole);
    auto hits = search_similar_chunks(store, site, random_vector(11), 10, {});
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), 6u);
  }
  log_buffer()->clear();
  { auto repaired = open(false); }
  EXPECT_TRUE(store_log("WARN").empty()) << "the repair is made once";
}

// Sets or clears the immutable flag of a directory; false when the file system does not support it.
bool set_immutable(const fs::path& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST_F(VectorStoreTest, FailedDeletesAreReported) {
  const auto loaded = fx.insert_site();
  const auto unloadable = fx.insert_site();
  {
    auto store = open(true);
    for (const auto& site : {loaded, unloadable}) {
      ASSERT_TRUE(ensure_site_collection(store, site));
      ASSERT_TRUE(add_vector_records(store, site, {new_vector_record(site, 1, 0, {}, "c", "t", "u", unit(2))}));
    }
  }
  // A `config.json` that is a directory with something in it can be neither read nor removed as a file.
  fs::remove(collection_dir(unloadable) / "config.json");
  fs::create_directories(collection_dir(unloadable) / "config.json" / "inside");
  auto store = open(false);
  ASSERT_EQ(store.unloaded.count(collection_name(unloadable)), 1u);

  auto removal_failure = delete_site_collection(store, unloadable);
  ASSERT_FALSE(removal_failure);
  EXPECT_EQ(removal_failure.error().rfind("Failed to remove collection directory ", 0), 0u) << removal_failure.error();
  auto still_refused = search_similar_chunks(store, unloadable, unit(2), 1, {});
  EXPECT_FALSE(still_refused) << "refused until it is really gone";

  // The engine's own failure: nothing can be renamed in an immutable directory, not even by root.
  if (!set_immutable(vectors_dir(), true)) GTEST_SKIP() << "no immutable flag on this file system";
  auto engine_failure = delete_site_collection(store, loaded);
  set_immutable(vectors_dir(), false);
  ASSERT_FALSE(engine_failure);
  EXPECT_EQ(engine_failure.error().rfind("[OMBREL-011] IO error: ", 0), 0u) << engine_failure.error();
}

// Ids that would lead the collection's directory somewhere else are refused before any file is touched.
TEST_F(VectorStoreTest, RefusesSiteIdsThatAreNotApplicationIds) {
  auto store = open(true);
  fs::create_directories(vectors_dir() / "chunks_x");
  const auto victim = fx.data_dir() / "victim";
  fs::create_directories(victim);
  overwrite(victim / "config.json", "{}");

  auto snapshot = [&] {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(fx.data_dir())) entries.push_back(e.path().string());
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const auto before = snapshot();
  const std::string ids[] = {"x/../../victim", "../victim", "x/../../../outside", "..", "",
                             "3F2B6C1E-9A4D-4C8E-B1A2-0D9E8F7A6B5C", "not-a-uuid"};
  for (const auto& id : ids) {
    const auto expected = fmt::format("Validation error: Invalid site id {:?}", id);
    auto check = [&](const std::string& error) { EXPECT_EQ(error.rfind(expected, 0), 0u) << error; };
    auto deleted = delete_site_collection(store, id);
    ASSERT_FALSE(deleted) << id;
    check(deleted.error());
    auto ensured = ensure_site_collection(store, id);
    ASSERT_FALSE(ensured) << id;
    check(ensured.error());
    auto added = add_vector_records(store, id, {new_vector_record(id, 1, 0, {}, "c", "t", "u", unit(0))});
    ASSERT_FALSE(added) << id;
    check(added.error());
    auto searched = search_similar_chunks(store, id, unit(0), 10, {});
    ASSERT_FALSE(searched) << id;
    check(searched.error());
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(fs::exists(victim / "config.json"));
}

}  // namespace
}  // namespace orvane::vector
