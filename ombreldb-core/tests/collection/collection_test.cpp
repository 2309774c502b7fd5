/*
 * Runs a collection's operations (create, open, upsert, search, flush) on real directories and
 * checks both the answers and the files left on disk. The helpers build points and collections and
 * record a failure when a call goes wrong. Tests that reopen a directory let the earlier
 * collection go out of scope first; the last one also keeps one open on purpose while a second
 * process opens the same files. Several expectations share two rules: the search index keeps an
 * id's first vector while storage returns the latest, and hnsw.bin decides whether a reopened
 * collection finds its saved points.
 */
#include "ombreldb/collection.hpp"

#include <algorithm>
#include <fstream>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../temp_dir.hpp"
#include "index/hnsw/index.hpp"
#include "text/text_index.hpp"

namespace ombreldb {
namespace {

using testing::TempDir;
using testing::read_bytes;
using testing::write_bytes;

Point pt(std::uint64_t id, std::vector<float> v, std::optional<Json> payload = std::nullopt) {
  return Point{id, std::move(v), std::move(payload)};
}

// The default dimension of 4 is what the four-number vectors across these tests rely on. A failure
// is recorded with EXPECT because ASSERT needs a function that returns void.
Collection make(const std::filesystem::path& path, std::uint64_t dim = 4, StorageMode mode = StorageMode::Full) {
  auto c = Collection::create(path, dim, DistanceMetric::Cosine, mode);
  EXPECT_TRUE(c) << (c ? "" : c.error().message());
  return std::move(*c);
}

void upsert_ok(const Collection& c, const std::vector<Point>& points) {
  auto r = c.upsert(points);
  // A failed ASSERT leaves only this helper: the test is marked as failed but carries on with its
  // next line.
  ASSERT_TRUE(r) << r.error().message();
}

// Ids come back in rank order, best first. A failed search also yields an empty list, but it has
// recorded a failure by then, so a check for "no hits" cannot hide it.
std::vector<std::uint64_t> hit_ids(const Collection& c, std::vector<float> q, std::uint64_t k = 10) {
  auto r = c.search(q, k);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  std::vector<std::uint64_t> ids;
  if (r) {
    for (const auto& h : *r) ids.push_back(h.point.id);
  }
  return ids;
}

TEST(Collection, CreateWritesTheConfigurationNamedAfterTheDirectory) {
  TempDir dir;
  auto c = make(dir / "chunks_x", 3);
  // Compares the exact bytes, so key order, indentation and the lack of a final newline are all
  // pinned. The missing .tmp file shows that no temporary copy stays behind.
  EXPECT_EQ(read_bytes(dir / "chunks_x" / "config.json"),
            "{\n  \"name\": \"chunks_x\",\n  \"dimension\": 3,\n  \"metric\": \"Cosine\",\n  \"point_count\": 0,\n"
            "  \"storage_mode\": \"full\",\n  \"metadata_only\": false\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "chunks_x" / "config.json.tmp"));
}

TEST(Collection, PathThatIsNotUtf8IsNamedUnknown) {
  TempDir dir;
  // The byte FF occurs nowhere in valid UTF-8. The other two paths test the last component: ".."
  // gives no name, while a trailing slash still yields the directory before it.
  auto c = make(dir / "bad\xFFname");
  EXPECT_EQ(c.config().name, "unknown");
  EXPECT_EQ(make(dir / "sub" / "..").config().name, "unknown");
  EXPECT_EQ(make(dir / "trailing" / "").config().name, "trailing");
}

TEST(Collection, EmptyUpsertRefreshesTheCountAndWritesTheIndexFiles) {
  TempDir dir;
  auto c = make(dir / "c");
  upsert_ok(c, {});
  EXPECT_EQ(c.config().point_count, 0u);
  // No flush is called here: the upsert alone, even with no points, must leave the three index
  // files behind.
  for (const char* f : {"hnsw.vectors", "hnsw.graph", "id_mappings.bin"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / "c" / f)) << f;
  }
  EXPECT_EQ(read_bytes(dir / "c" / "id_mappings.bin"), std::string(24, '\0'));
}

TEST(Collection, BatchWithOneWrongVectorIsRefusedWhole) {
  TempDir dir;
  auto c = make(dir / "c");
  // The short vector sits between two good points, so an upsert that checked while writing would
  // already have stored point 1. Empty logs, no hits and no text entry show that all lengths are
  // checked before anything is written.
  std::vector<Point> batch = {pt(1, {1, 0, 0, 0}, Json{{"t", "one"}}), pt(2, {1, 0, 0}), pt(3, {0, 1, 0, 0})};
  auto r = c.upsert(batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), EngineError::Kind::DimensionMismatch);
  EXPECT_EQ(r.error().expected(), 4u);
  EXPECT_EQ(r.error().actual(), 3u);
  EXPECT_EQ(std::filesystem::file_size(dir / "c" / "payloads.log"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "c" / "vectors.wal"), 0u);
  EXPECT_TRUE(hit_ids(c, {1, 0, 0, 0}).empty());
  EXPECT_EQ(c.text_index().doc_count(), 0u);
}

TEST(Collection, RepeatedIdIsRankedByItsFirstVectorAndReturnedWithItsLatest) {
  TempDir dir;
  auto c = make(dir / "c");
  const std::vector<float> a = {1, 0, 0, 0}, b = {0, 1, 0, 0};
  upsert_ok(c, {pt(7, a)});
  upsert_ok(c, {pt(7, b)});
  EXPECT_EQ(c.config().point_count, 1u);
  // The query equals a, and the cosine of a and b is 0. A score of 1 next to the returned vector b
  // therefore shows that ranking and returned data come from different upserts.
  auto hits = c.search(a, 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].point.id, 7u);
  EXPECT_EQ((*hits)[0].point.vector, b);
  EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f);  // computed from a
}

// Hands out copies of its points and notes what the upsert asked for.
class CountingSource final : public PointSource {
 public:
  explicit CountingSource(std::vector<Point> points) : points_(std::move(points)) {}
  std::size_t size() const override { return points_.size(); }
  std::uint64_t id(std::size_t i) const override { return points_[i].id; }
  std::size_t vector_length(std::size_t i) const override { return points_[i].vector.size(); }
  // The reference points at the one slot that the next call overwrites, so an upsert that held on
  // to an earlier point would find another one in its place.
  const Point& take(std::size_t i) override {
    taken.push_back(i);
    current_ = points_[i];
    return current_;
  }
  std::vector<std::size_t> taken;

 private:
  std::vector<Point> points_;
  Point current_;
};

// Same seed, same vector, so the collection and the reference index can be fed equal data without
// sharing it. The +1 gives seed 0 a nonzero start: an xorshift state of zero stays zero, and all
// components would come out as -0.5.
std::vector<float> seeded_vector(std::uint64_t seed, std::size_t dim) {
  std::vector<float> v(dim);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& f : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Keeps the upper 53 bits, as many as a double holds exactly, scales them to between 0 and 1
    // and centres them on 0, so components take both signs.
    f = static_cast<float>(static_cast<double>(x >> 11) * 0x1p-53 - 0.5);
  }
  return v;
}

// An upsert indexes its new points from the vector storage once all are stored. The index it leaves must be
// the one that inserting each point's own vector in the points' order builds: same graph, mappings and hits.
// Ids the index already holds keep their first vector; an id given twice keeps the first one too.
TEST(Collection, UpsertFromASourceBuildsTheIndexThatInsertingInPointOrderBuilds) {
  constexpr std::size_t kDim = 16;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> first;   // ids of a first upsert (vector seeds = id)
    std::vector<std::uint64_t> second;  // ids of the upsert from the source (vector seeds = id + 10000)
  };
  std::vector<std::uint64_t> many, shuffled, overlapping, repeated;
  for (std::uint64_t i = 0; i < 400; ++i) many.push_back(i);
  // 151 and 400 share no factor, so this visits 400 different ids out of order: 1000, 1151, 1302,
  // 1053 and so on.
  for (std::uint64_t i = 0; i < 400; ++i) shuffled.push_back((i * 151) % 400 + 1000);
  // Ids 300 to 399 are already held from the first upsert, 400 to 499 are new.
  for (std::uint64_t i = 300; i < 500; ++i) overlapping.push_back(i);
  // Ids 0 to 49 come twice. Their vectors are equal both times, since the seed depends on the id
  // alone.
  for (std::uint64_t i = 0; i < 300; ++i) repeated.push_back(i % 250);
  const std::vector<Case> cases = {
      {"ids 0..n-1", {}, many},
      {"ids in no order", {}, shuffled},
      {"over an earlier upsert", many, overlapping},
      {"an id given twice", {}, repeated},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto c = make(dir / "c", kDim);
    // Built by plain inserts in point order and fed every point, repeats included, so it has to
    // treat known ids just as the collection does.
    HnswIndex reference(kDim, DistanceMetric::Cosine);
    std::vector<Point> first;
    for (std::uint64_t id : tc.first) {
      first.push_back(pt(id, seeded_vector(id, kDim), Json{{"n", std::to_string(id)}}));
      reference.insert(id, first.back().vector);
    }
    if (!first.empty()) upsert_ok(c, first);
    std::vector<Point> second;
    for (std::uint64_t id : tc.second) {
      second.push_back(pt(id, seeded_vector(id + 10000, kDim), Json{{"n", std::to_string(id)}}));
      reference.insert(id, second.back().vector);
    }
    CountingSource source(second);
    auto r = c.upsert(source);
    ASSERT_TRUE(r) << r.error().message();
    // Comparing with 0, 1, 2 and so on proves that the upsert takes each point exactly once and in
    // ascending order, including points whose id is already indexed.
    std::vector<std::size_t> in_order(second.size());
    for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
    EXPECT_EQ(source.taken, in_order);

    ASSERT_TRUE(reference.save(dir / "reference"));
    // The collection's files are read without a flush, since the upsert has written them. Equal
    // bytes mean the same graph, not merely similar search results.
    for (const char* f : {"hnsw.vectors", "hnsw.graph", "id_mappings.bin"}) {
      EXPECT_EQ(read_bytes(dir / "c" / f), read_bytes(dir / "reference" / f)) << f;
    }
    for (std::uint64_t q = 0; q < 20; ++q) {
      // Seeds from 50000 up match no stored point, which uses its id or its id plus 10000, so the
      // queries are not simply vectors from the index.
      const auto query = seeded_vector(q + 50000, kDim);
      auto hits = c.search(query, 10);
      ASSERT_TRUE(hits);
      const auto expected = reference.search(query, 10);
      ASSERT_EQ(hits->size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*hits)[i].point.id, expected[i].first);
        // Exact equality is intended: the same graph and vectors must give the same score down to
        // the last bit.
        EXPECT_EQ((*hits)[i].score, expected[i].second);
      }
    }
  }
}

TEST(Collection, PointWithoutPayloadDropsItsPayloadAndTextEntry) {
  TempDir dir;
  auto c = make(dir / "c");
  upsert_ok(c, {pt(3, {1, 0, 0, 0}, Json{{"text", "hello world"}})});
  EXPECT_TRUE(c.text_index().document(3));
  // The only string here is "a", one byte long and thus too short to be a token, so the text index
  // has nothing to replace the earlier entry with.
  upsert_ok(c, {pt(3, {1, 0, 0, 0}, Json{{"n", 1}, {"s", "a"}})});
  auto doc = c.text_index().document(3);
  ASSERT_TRUE(doc);  // a payload without tokens leaves the earlier entry
  EXPECT_EQ(doc->term_counts.count("hello"), 1u);
  EXPECT_EQ(doc->term_counts.count("world"), 1u);
  // Having no payload at all is different from a payload without tokens: it removes the text
  // entry, and the hit comes back without a payload.
  upsert_ok(c, {pt(3, {1, 0, 0, 0})});
  EXPECT_FALSE(c.text_index().document(3));
  auto hits = c.search(std::vector<float>{1, 0, 0, 0}, 1);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_FALSE((*hits)[0].point.payload.has_value());
}

// A created collection indexes its text only when it is first read; what it then holds is what indexing each
// upsert at once would have left, also when later upserts touch ids still waiting or repeat an id in a batch.
TEST(Collection, TextIndexOfCreatedCollectionIsBuiltOnFirstUseAsUpsertsLeaveIt) {
  TempDir dir;
  auto c = make(dir / "c");
  upsert_ok(c, {pt(1, {1, 0, 0, 0}, Json{{"text", "alpha"}}), pt(2, {0, 1, 0, 0}, Json{{"text", "beta"}})});
  upsert_ok(c, {pt(1, {1, 0, 0, 0}, Json{{"n", 1}, {"s", "a"}})});  // no tokens: alpha stays
  // Nothing reads the text index until all five upserts are done, so they pile up and are settled
  // together at the first call of text_index().
  upsert_ok(c, {pt(3, {0, 0, 1, 0})});
  upsert_ok(c, {pt(4, {0, 0, 0, 1}, Json{{"text", "gamma"}}), pt(4, {0, 0, 0, 1})});  // the last one wins
  upsert_ok(c, {pt(5, {1, 1, 0, 0}, Json{{"text", "delta"}})});
  const auto& text = c.text_index();
  // Ids 1, 2 and 5 remain: 3 never had a payload, and the second point 4 in its batch, without a
  // payload, cancels the first.
  EXPECT_EQ(text.doc_count(), 3u);
  EXPECT_TRUE(text.posting_contains("alpha", 1));
  EXPECT_TRUE(text.posting_contains("beta", 2));
  EXPECT_FALSE(text.document(3));
  EXPECT_FALSE(text.document(4));
  EXPECT_TRUE(text.posting_contains("delta", 5));
  upsert_ok(c, {pt(6, {1, 0, 1, 0}, Json{{"text", "epsilon"}})});  // after the first read: indexed at once
  EXPECT_TRUE(c.text_index().posting_contains("epsilon", 6));
}

TEST(Collection, SearchReturnsStoredVectorsAndPayloadsBestFirst) {
  TempDir dir;
  auto c = make(dir / "c");
  upsert_ok(c, {pt(1, {1, 0, 0, 0}, Json{{"k", "one"}}), pt(2, {0.9f, 0.1f, 0, 0}, Json{{"k", "two"}}),
                pt(3, {0, 0, 1, 0}, Json{{"k", "three"}})});
  // The cosines are 1 for point 1, about 0.994 for point 2 (0.9 / sqrt(0.82)) and 0 for point 3,
  // so a limit of 2 leaves the third out.
  auto hits = c.search(std::vector<float>{1, 0, 0, 0}, 2);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].point.id, 1u);
  EXPECT_EQ((*hits)[0].point.payload, (Json{{"k", "one"}}));
  EXPECT_EQ((*hits)[1].point.id, 2u);
  EXPECT_GT((*hits)[0].score, (*hits)[1].score);
}

TEST(Collection, QueryOfTheWrongLengthIsRefused) {
  TempDir dir;
  auto c = make(dir / "c");
  auto r = c.search(std::vector<float>{1, 2, 3, 4, 5}, 3);
  ASSERT_FALSE(r);
  // Pins the whole message, code and both lengths included, so a change of wording shows up here.
  EXPECT_EQ(r.error().message(), "[OMBREL-004] Vector dimension mismatch: expected 4, got 5");
}

TEST(Collection, MetadataOnlyCollectionRefusesVectorsAndSearch) {
  TempDir dir;
  {
    auto c = make(dir / "m");
  }
  write_bytes(dir / "m" / "config.json",
              R"({"name":"m","dimension":0,"metric":"Cosine","point_count":0,"metadata_only":true})");
  auto c = Collection::open(dir / "m");
  ASSERT_TRUE(c) << c.error().message();
  // Point 1 would be acceptable alone. It must still not reach payloads.log, because point 2
  // carries a vector and the batch is refused as a whole.
  auto r = c->upsert(std::vector<Point>{pt(1, {}, Json("a text")), pt(2, {1})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "[OMBREL-014] Vector not allowed on metadata-only collection 'm'");
  EXPECT_EQ(std::filesystem::file_size(dir / "m" / "payloads.log"), 0u);
  auto s = c->search(std::vector<float>{}, 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), EngineError::Kind::SearchNotSupported);
  // Id 1 comes first with a payload and last without one, so only id 2 is left in the count and in
  // the text index.
  ASSERT_TRUE(c->upsert(std::vector<Point>{pt(1, {}, Json("some words")), pt(2, {}, Json("more words")), pt(1, {})}));
  EXPECT_EQ(c->config().point_count, 1u);
  EXPECT_FALSE(c->text_index().document(1));
  EXPECT_TRUE(c->text_index().document(2));
}

TEST(Collection, NewCollectionAndOneOpenedWithoutMarkerFindNothing) {
  TempDir dir;
  {
    auto c = make(dir / "c");
    EXPECT_TRUE(hit_ids(c, {1, 0, 0, 0}).empty());
    upsert_ok(c, {pt(1, {1, 0, 0, 0}), pt(2, {0, 1, 0, 0})});
    ASSERT_TRUE(c.flush());
  }
  auto without = Collection::open(dir / "c");
  ASSERT_TRUE(without) << without.error().message();
  // The storages are back, as the count of 2 shows, yet the search index is empty: flush alone
  // does not make the saved points searchable on reopening.
  EXPECT_TRUE(hit_ids(*without, {1, 0, 0, 0}).empty());
  EXPECT_EQ(without->config().point_count, 2u);
}

TEST(Collection, ReopenWithMarkerFindsTheSavedPointsAndRebuildsTheTextIndex) {
  TempDir dir;
  {
    auto c = make(dir / "c");
    upsert_ok(c, {pt(1, {1, 0, 0, 0}, Json{{"content", "alpha beta"}}), pt(2, {0, 1, 0, 0}, Json{{"content", "gamma"}})});
    ASSERT_TRUE(c.flush());
  }
  // This file is the one difference from the steps of the test above, and with it the saved graph
  // is used.
  write_bytes(dir / "c" / "hnsw.bin", "marker");
  auto c = Collection::open(dir / "c");
  ASSERT_TRUE(c) << c.error().message();
  auto hits = c->search(std::vector<float>{0, 1, 0, 0}, 1);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].point.id, 2u);
  EXPECT_EQ((*hits)[0].point.payload, (Json{{"content", "gamma"}}));
  // The text index is not saved, so both entries must have been rebuilt from the stored payloads.
  EXPECT_EQ(c->text_index().doc_count(), 2u);
  EXPECT_TRUE(c->text_index().posting_contains("alpha", 1));
}

TEST(Collection, CreateOverALeftoverDirectoryTakesItsStoragesOver) {
  TempDir dir;
  auto vec = [](std::uint64_t i) { return std::vector<float>{1.0f + static_cast<float>(i), 1, 0, 0}; };
  {
    auto c = make(dir / "c");
    std::vector<Point> ten;
    for (std::uint64_t i = 0; i < 10; ++i) ten.push_back(pt(i, vec(i), Json{{"i", std::to_string(i)}}));
    upsert_ok(c, ten);
    ASSERT_TRUE(c.flush());
  }
  auto c = make(dir / "c");
  // The new configuration starts at 0 although ten points are still stored; the next upsert
  // recounts them, which is why 4 updated ids lead to a count of 10.
  EXPECT_EQ(c.config().point_count, 0u);
  std::vector<Point> four;
  for (std::uint64_t i = 0; i < 4; ++i) four.push_back(pt(i, {0, 0, 1, static_cast<float>(i)}));
  upsert_ok(c, four);
  EXPECT_EQ(c.config().point_count, 10u);
  // A limit of 20 exceeds the ten stored points, so the limit cannot be what hides ids 4 to 9.
  // They are missing because the new search index knows just the ids upserted after the create.
  auto ids = hit_ids(c, {1, 1, 0, 0}, 20);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(Collection, QuantizedCopiesFollowTheStorageMode) {
  TempDir dir;
  auto full = make(dir / "f", 2, StorageMode::Full);
  auto sq8 = make(dir / "s", 2, StorageMode::Sq8);
  auto bin = make(dir / "b", 2, StorageMode::Binary);
  // Id 1 appears twice in the batch, so a count of 2 rather than 3 shows that quantized copies are
  // kept per id.
  for (const auto* c : {&full, &sq8, &bin}) upsert_ok(*c, {pt(1, {0, 1}), pt(2, {1, 0}), pt(1, {1, 1})});
  EXPECT_EQ(full.sq8_count() + full.binary_count(), 0u);
  EXPECT_EQ(sq8.sq8_count(), 2u);
  EXPECT_EQ(sq8.binary_count(), 0u);
  EXPECT_EQ(bin.binary_count(), 2u);
}

TEST(Collection, FlushWritesThePointCountIntoTheConfiguration) {
  TempDir dir;
  auto c = make(dir / "c");
  upsert_ok(c, {pt(1, {1, 0, 0, 0}), pt(2, {0, 1, 0, 0})});
  // Before the flush the file still says 0, although the collection in memory already counts 2
  // points.
  EXPECT_NE(read_bytes(dir / "c" / "config.json").find("\"point_count\": 0"), std::string::npos);
  ASSERT_TRUE(c.flush());
  EXPECT_NE(read_bytes(dir / "c" / "config.json").find("\"point_count\": 2"), std::string::npos);
}

TEST(Collection, OpenFailuresSayWhatIsWrong) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    EngineError::Kind kind;
  };
  // One entry per kind of damage. The cut vectors.idx has 12 bytes: 8 for a huge count and 4 more,
  // less than a single 16-byte entry. An unclosed brace is a serialization error, whereas bytes
  // that are not UTF-8 already fail as a read error.
  const Case cases[] = {
      {"no config.json", [](const auto& p) { std::filesystem::remove(p / "config.json"); }, EngineError::Kind::Io},
      {"config.json not JSON", [](const auto& p) { write_bytes(p / "config.json", "{"); },
       EngineError::Kind::Serialization},
      {"config.json not UTF-8", [](const auto& p) { write_bytes(p / "config.json", "\xFF"); }, EngineError::Kind::Io},
      {"vectors.idx cut short", [](const auto& p) { write_bytes(p / "vectors.idx", std::string(12, '\x01')); },
       EngineError::Kind::IndexCorrupted},
      {"payloads.log unknown marker", [](const auto& p) { write_bytes(p / "payloads.log", std::string(20, '\x05')); },
       EngineError::Kind::IndexCorrupted},
      {"marker without graph files",
       [](const auto& p) {
         std::filesystem::remove(p / "hnsw.graph");
         // The marker makes open load the graph; without it the collection would open with an
         // empty index and the missing file would go unnoticed.
         write_bytes(p / "hnsw.bin", "marker");
       },
       EngineError::Kind::Io},
      {"graph file cut short",
       [](const auto& p) {
         std::filesystem::resize_file(p / "hnsw.graph", 100);
         write_bytes(p / "hnsw.bin", "marker");
       },
       EngineError::Kind::IndexCorrupted},
  };
  for (const auto& c : cases) {
    TempDir dir;
    {
      // Each case damages a fresh, flushed and closed collection, so the error can only come from
      // its own change.
      auto col = make(dir / "c");
      upsert_ok(col, {pt(1, {1, 0, 0, 0}, Json("x"))});
      ASSERT_TRUE(col.flush());
    }
    c.damage(dir / "c");
    auto r = Collection::open(dir / "c");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().message();
  }
}

TEST(PayloadText, JoinsStringsDepthFirstWithMembersByKey) {
  Json v = {{"b", "x"}, {"a", Json::array({"y", 1, Json{{"c", "z"}}})}, {"n", nullptr}};
  // Key "a" is visited before "b" despite the order written above: its array gives "y", skips the
  // number 1 and gives "z" from the nested object, then "b" adds "x".
  EXPECT_EQ(payload_text(v), "y z x");
  EXPECT_EQ(payload_text(Json{{"k", 1}, {"t", true}}), "");
  EXPECT_EQ(payload_text(Json("solo")), "solo");
  // A walk that used one call frame per level could run out of stack at 200000 nested arrays, so
  // this needs one that keeps its own list of pending values.
  const std::size_t depth = 200000;
  Json deep = Json::parse(std::string(depth, '[') + "\"bottom\"" + std::string(depth, ']'));
  EXPECT_EQ(payload_text(deep), "bottom");
}

}  // namespace
}  // namespace ombreldb

namespace ombreldb {
namespace {

TEST(Collection, FilesAreRepairedOnlyWhenNoOtherOpenerUsesThem) {
  TempDir dir;
  {
    auto c = make(dir / "c");
    upsert_ok(c, {pt(1, {1, 0, 0, 0}, Json("kept"))});
  }
  const auto log = dir / "c" / "payloads.log";
  const auto whole = std::filesystem::file_size(log);
  {
    auto first = Collection::open(dir / "c");
    ASSERT_TRUE(first) << first.error().message();
    // What another process sees while this one has the collection open: the torn bytes may be this one's append.
    std::ofstream(log, std::ios::binary | std::ios::app) << std::string("\x01\x02\x00", 3);
    // The child is a separate process, so its open meets the collection still held by the parent
    // through first.
    pid_t child = ::fork();
    if (child == 0) {
      // The child reports through its exit code: 0 if it could open, repaired nothing and left the
      // three extra bytes in place. _exit skips destructors, so the child does not tear down its
      // inherited copies of first and dir while the parent is using them.
      auto second = Collection::open(dir / "c");
      ::_exit(second && second->repairs_at_open().empty() && std::filesystem::file_size(log) == whole + 3 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is checked first because the exit code means nothing if a signal ended the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::filesystem::file_size(log), whole + 3);
  }
  // The block above has closed first and the child has ended, so no other opener is left.
  auto alone = Collection::open(dir / "c");
  ASSERT_TRUE(alone);
  // Alone now, the opener cuts the tail.
  EXPECT_EQ(std::filesystem::file_size(log), whole);
  EXPECT_EQ(alone->repairs_at_open().size(), 1u);
}

}  // namespace
}  // namespace ombreldb
