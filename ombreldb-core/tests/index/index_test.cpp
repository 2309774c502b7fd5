/*
 * Exercises an HNSW vector index through insert, search, save and load. Searches go by one of two
 * routes: a brute-force scan over vectors held in memory, or the graph, whose scores may be
 * approximate in coverage and have cosine clamped to 0..1. Which route runs depends on the number
 * of ids, the requested quality level and whether the index was loaded from disk. The file tests
 * save into a temporary directory, then check bytes, patch them or block a write, and load again
 * to see what is accepted.
 */
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "distance/invariant.hpp"
#include "index/hnsw/index.hpp"
#include "test_support.hpp"

namespace ombreldb {
namespace {

using testing::get_u64;
using testing::random_vectors;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

const SearchQuality kEveryLevel[] = {SearchQuality::Fast, SearchQuality::Balanced, SearchQuality::Accurate,
                                     SearchQuality::Exact, SearchQuality::custom(10)};

// Drops the scores but keeps the order of the hits, so a test can check ranking alone.
std::vector<std::uint64_t> ids_of(const std::vector<SearchHit>& hits) {
  std::vector<std::uint64_t> out;
  for (const auto& h : hits) out.push_back(h.first);
  return out;
}

// The expected values follow the larger of a floor and a multiple of k. Fast at k = 10 gives 64
// because 2 * 10 is below the floor, while k = 40 gives 80. Balanced moves from 128 to 4 * 40 =
// 160, and Accurate from 512 to 16 * 40 = 640. A custom value has no multiple, but is raised to k
// when smaller, as 5 becomes 10.
TEST(SearchQuality, EfPerLevel) {
  EXPECT_EQ(SearchQuality::Fast.ef_for(10), 64u);
  EXPECT_EQ(SearchQuality::Fast.ef_for(40), 80u);
  EXPECT_EQ(SearchQuality::Balanced.ef_for(10), 128u);
  EXPECT_EQ(SearchQuality::Balanced.ef_for(40), 160u);
  EXPECT_EQ(SearchQuality::Accurate.ef_for(20), 512u);
  EXPECT_EQ(SearchQuality::Accurate.ef_for(40), 640u);
  EXPECT_EQ(SearchQuality::custom(50).ef_for(10), 50u);
  EXPECT_EQ(SearchQuality::custom(5).ef_for(10), 10u);
}

TEST(HnswIndex, NewIndexFindsNothingAndSavesEmptyMappings) {
  TempDir dir;
  HnswIndex index(4, DistanceMetric::Cosine);
  const std::vector<float> q{1, 2, 3, 4};
  for (SearchQuality level : kEveryLevel) EXPECT_TRUE(index.search(q, 10, level).empty());
  ASSERT_TRUE(index.save(dir.path() / "nested" / "dir"));
  // The 24 zero bytes are three 64-bit zeros: an entry count for each of the two maps, then the
  // next index. The save also has to create both missing directory levels.
  EXPECT_EQ(read_bytes(dir.path() / "nested" / "dir" / "id_mappings.bin"), std::vector<unsigned char>(24, 0));
}

// Internal indexes are handed out on first sight of an id: 42 gets 0, 7 gets 1, the repeated 42
// uses up nothing, and 9 gets 2. That leaves the next index at 3, equal to the node count.
TEST(HnswIndex, IdsGetInternalIndexesInFirstInsertionOrder) {
  HnswIndex index(2, DistanceMetric::Euclidean);
  index.insert(42, std::vector<float>{0, 0});
  index.insert(7, std::vector<float>{1, 0});
  index.insert(42, std::vector<float>{5, 5});
  index.insert(9, std::vector<float>{2, 0});
  EXPECT_EQ(index.mappings().index_of(42), std::optional<std::uint64_t>(0));
  EXPECT_EQ(index.mappings().index_of(7), std::optional<std::uint64_t>(1));
  EXPECT_EQ(index.mappings().index_of(9), std::optional<std::uint64_t>(2));
  EXPECT_EQ(index.mappings().id_of(2), std::optional<std::uint64_t>(9));
  EXPECT_EQ(index.mappings().next_index(), 3u);
  EXPECT_EQ(index.node_count(), 3u);
  // 42 keeps its first vector.
  const auto hits = index.search(std::vector<float>{0, 0}, 1);
  // Had the second insert replaced the vector of 42 with (5, 5), the nearest hit would be 7 at
  // distance 1.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], SearchHit(42, 0.0f));
}

// Ten ids stay on the brute-force route and 150 are enough to take the graph route, so k = 0 is
// checked on both.
TEST(HnswIndex, KZeroGivesNothingOnBothPaths) {
  HnswIndex small(3, DistanceMetric::Cosine);
  HnswIndex large(3, DistanceMetric::Cosine);
  const auto vectors = random_vectors(150, 3, 1);
  for (std::uint64_t i = 0; i < 150; ++i) {
    if (i < 10) small.insert(i, vectors[i]);
    large.insert(i, vectors[i]);
  }
  EXPECT_TRUE(small.search(vectors[0], 0).empty());
  EXPECT_TRUE(large.search(vectors[0], 0).empty());
}

// Pins the switch between routes: 100 ids are still scanned, and the 101st insert moves the
// default search to the graph. The sign of the scores tells which route ran, since only the scan
// returns negative cosines here.
TEST(HnswIndex, UpToHundredIdsSearchExactlyAboveThatThroughTheGraph) {
  const auto vectors = random_vectors(101, 8, 2);
  HnswIndex index(8, DistanceMetric::Cosine);
  for (std::uint64_t i = 0; i < 100; ++i) index.insert(i, vectors[i]);
  auto hits = index.search(vectors[0], 100);
  ASSERT_EQ(hits.size(), 100u);
  EXPECT_LT(hits.back().second, 0.0f);  // exact cosine, not clamped
  EXPECT_EQ(hits, index.exact_search(vectors[0], 100));

  index.insert(100, vectors[100]);
  hits = index.search(vectors[0], 101);
  // The hit count is not compared with 101, because a graph search may miss points.
  EXPECT_FALSE(hits.empty());
  for (const auto& h : hits) {
    EXPECT_GE(h.second, 0.0f);
    EXPECT_LE(h.second, 1.0f);
  }
  // The query is the stored vector 0 itself, so no other id should outrank it.
  EXPECT_EQ(hits.front().first, 0u);
}

// Ids 1002 and 1017 both lie at distance 0 while the others are at least 10 away, so k = 2 returns
// exactly the tied pair. The expected order puts 1017 first, which is neither insertion order nor
// id order. Changing how entries are spread over shards or how ties are merged can break this
// test.
TEST(HnswIndex, ExactSearchTiesKeepShardOrder) {
  HnswIndex index(2, DistanceMetric::Euclidean);
  for (std::uint64_t i = 0; i < 18; ++i) {
    const bool best = i == 2 || i == 17;
    index.insert(1000 + i, std::vector<float>{best ? 0.0f : 10.0f + i, 0.0f});
  }
  const auto hits = index.exact_search(std::vector<float>{0, 0}, 2);
  EXPECT_EQ(ids_of(hits), (std::vector<std::uint64_t>{1017, 1002}));
}

TEST(HnswIndex, ScoreOrderPerMetricOnBothPaths) {
  const auto vectors = random_vectors(150, 6, 3);
  for (DistanceMetric metric : {DistanceMetric::Cosine, DistanceMetric::Euclidean, DistanceMetric::DotProduct,
                                DistanceMetric::Hamming, DistanceMetric::Jaccard}) {
    HnswIndex index(6, metric);
    for (std::uint64_t i = 0; i < 150; ++i) index.insert(i, vectors[i]);
    // Euclidean and Hamming are distances, where smaller is better. The other three metrics are
    // similarities and must come back largest first.
    const bool ascending = metric == DistanceMetric::Euclidean || metric == DistanceMetric::Hamming;
    // With 150 ids, Exact forces the scan and Balanced goes through the graph, so each metric is
    // checked on both routes. Equal neighbours are allowed, since ties are legitimate.
    for (SearchQuality level : {SearchQuality::Exact, SearchQuality::Balanced}) {
      const auto hits = index.search(vectors[1], 20, level);
      ASSERT_FALSE(hits.empty());
      for (std::size_t i = 1; i < hits.size(); ++i) {
        if (ascending) {
          EXPECT_LE(hits[i - 1].second, hits[i].second) << metric_name(metric);
        } else {
          EXPECT_GE(hits[i - 1].second, hits[i].second) << metric_name(metric);
        }
      }
    }
  }
}

// Accurate uses an ef of at least 512, well above the 120 points, so the graph search has room to
// reach the same top five as the scan. Comparing whole hits also requires equal scores, so the
// graph route must report real dot products and not an internal distance.
TEST(HnswIndex, GraphPathScoresFollowTheMetric) {
  const auto vectors = random_vectors(120, 4, 4);
  HnswIndex dot(4, DistanceMetric::DotProduct);
  for (std::uint64_t i = 0; i < 120; ++i) dot.insert(i, vectors[i]);
  const auto graph_hits = dot.search(vectors[5], 5, SearchQuality::Accurate);
  const auto exact_hits = dot.search(vectors[5], 5, SearchQuality::Exact);
  EXPECT_EQ(graph_hits, exact_hits);
}

// A wrong length is reported by throwing, not through a returned error. ADD_FAILURE is reached
// only if the call returns normally.
TEST(HnswIndex, WrongLengthsAreBrokenInvariants) {
  HnswIndex index(4, DistanceMetric::Cosine);
  try {
    // The index is still empty here, so the length check has to come before any early return for
    // an empty index.
    index.search(std::vector<float>(5, 1.0f), 3);
    ADD_FAILURE();
  } catch (const InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "Query dimension mismatch: expected 4, got 5");
  }
  try {
    index.insert(1, std::vector<float>(3, 1.0f));
    ADD_FAILURE();
  } catch (const InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "Vector dimension mismatch: expected 4, got 3");
  }
}

// The size is 8 + 2 * 16 for the id-to-index map, the same again for the index-to-id map, and 8
// for the next index, which makes 88. The second count therefore starts at byte 40 and the next
// index at byte 80.
TEST(HnswIndexFiles, TwoPointsWriteEightyEightBytesOfMappings) {
  TempDir dir;
  HnswIndex index(2, DistanceMetric::Cosine);
  index.insert(42, std::vector<float>{1, 0});
  index.insert(7, std::vector<float>{0, 1});
  ASSERT_TRUE(index.save(dir.path()));
  const auto bytes = read_bytes(dir.path() / "id_mappings.bin");
  ASSERT_EQ(bytes.size(), 88u);
  EXPECT_EQ(get_u64(bytes, 0), 2u);
  // Entries are collected into a map before comparing, so the test does not depend on their order
  // in the file.
  std::map<std::uint64_t, std::uint64_t> forward{{get_u64(bytes, 8), get_u64(bytes, 16)},
                                                 {get_u64(bytes, 24), get_u64(bytes, 32)}};
  EXPECT_EQ(forward, (std::map<std::uint64_t, std::uint64_t>{{42, 0}, {7, 1}}));
  EXPECT_EQ(get_u64(bytes, 40), 2u);
  std::map<std::uint64_t, std::uint64_t> backward{{get_u64(bytes, 48), get_u64(bytes, 56)},
                                                  {get_u64(bytes, 64), get_u64(bytes, 72)}};
  EXPECT_EQ(backward, (std::map<std::uint64_t, std::uint64_t>{{0, 42}, {1, 7}}));
  EXPECT_EQ(get_u64(bytes, 80), 2u);
}

// A save keeps the graph and the id maps but not the in-memory copies that the brute-force scan
// reads. After a load, Exact therefore finds nothing, and the default search must use the graph
// even though 30 ids would normally be scanned.
TEST(HnswIndexFiles, LoadedIndexHasTheMapsButNoCopies) {
  TempDir dir;
  const auto vectors = random_vectors(30, 4, 5);
  HnswIndex index(4, DistanceMetric::Cosine);
  for (std::uint64_t i = 0; i < 30; ++i) index.insert(500 + i, vectors[i]);
  ASSERT_TRUE(index.save(dir.path()));
  auto loaded = HnswIndex::load(dir.path(), 4, DistanceMetric::Cosine);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const HnswIndex& l = **loaded;
  EXPECT_EQ(l.mappings().next_index(), 30u);
  for (std::uint64_t i = 0; i < 30; ++i) EXPECT_EQ(l.mappings().index_of(500 + i), std::optional<std::uint64_t>(i));
  EXPECT_TRUE(l.search(vectors[3], 5, SearchQuality::Exact).empty());
  const auto hits = l.search(vectors[3], 5);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().first, 503u);
  EXPECT_GE(hits.back().second, 0.0f);  // graph path: clamped cosine
}

// The next index comes back from the file as 10, so the new point continues from there and does
// not reuse an index that belongs to a loaded point.
TEST(HnswIndexFiles, InsertAfterLoadContinuesNumberingAndKeepsSearchingTheGraph) {
  TempDir dir;
  const auto vectors = random_vectors(12, 4, 6);
  {
    HnswIndex index(4, DistanceMetric::Euclidean);
    for (std::uint64_t i = 0; i < 10; ++i) index.insert(i, vectors[i]);
    ASSERT_TRUE(index.save(dir.path()));
  }
  auto loaded = HnswIndex::load(dir.path(), 4, DistanceMetric::Euclidean);
  ASSERT_TRUE(loaded);
  HnswIndex& l = **loaded;
  l.insert(10, vectors[10]);
  EXPECT_EQ(l.mappings().index_of(10), std::optional<std::uint64_t>(10));
  EXPECT_EQ(l.node_count(), 11u);
  // Brute force over the single new copy would miss the ten loaded points.
  EXPECT_EQ(l.search(vectors[4], 11).size(), 11u);
}

TEST(HnswIndexFiles, MappingFileFaults) {
  TempDir dir;
  HnswIndex index(2, DistanceMetric::Cosine);
  index.insert(42, std::vector<float>{1, 0});
  index.insert(7, std::vector<float>{0, 1});
  ASSERT_TRUE(index.save(dir.path()));
  const auto clean = read_bytes(dir.path() / "id_mappings.bin");
  const auto mappings = dir.path() / "id_mappings.bin";
  auto load = [&] { return HnswIndex::load(dir.path(), 2, DistanceMetric::Cosine); };

  // One byte after the next index is tolerated, so the loader reads what it needs and does not
  // insist on the exact file size.
  auto extra = clean;
  extra.push_back(9);
  write_bytes(mappings, extra);
  EXPECT_TRUE(load());

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // Each patched case starts from a fresh copy of the good bytes, so it carries a single fault.
  auto patched = [&](std::size_t at, std::uint64_t v) {
    auto b = clean;
    testing::set_u64(b, at, v);
    return b;
  };
  // The cuts end 12 bytes into the first entry and 4 bytes into the next index. A count of 2^60
  // times 16 bytes per entry is 2^64, which wraps to 0 in 64 bits, so a plain size check on the
  // product would pass. With two nodes the valid internal indexes are 0 and 1, and the next index
  // must be 2.
  const std::vector<Case> corrupt = {
      {"cut inside an entry", std::vector<unsigned char>(clean.begin(), clean.begin() + 20)},
      {"cut before next_idx", std::vector<unsigned char>(clean.begin(), clean.begin() + 84)},
      {"huge first count", patched(0, 1ULL << 60)},
      {"huge second count", patched(40, 1ULL << 60)},
      {"internal index beyond the graph", patched(16, 2)},
      {"next index not following the graph", patched(80, 5)},
  };
  for (const Case& c : corrupt) {
    write_bytes(mappings, c.bytes);
    auto r = load();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), EngineError::Kind::IndexCorrupted) << c.what;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().message().rfind("[OMBREL-008] Index corrupted: ", 0), 0u) << r.error().message();
  }

  // An absent file is an I/O error that carries its cause, kept apart from corruption so that
  // callers can tell the two cases.
  std::filesystem::remove(mappings);
  auto missing = load();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), EngineError::Kind::Io);
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_EQ(missing.error().cause()->kind(), IoErrorKind::NotFound);
}

TEST(HnswIndexFiles, GraphOfAnotherDimensionOrVersionIsCorrupted) {
  TempDir dir;
  HnswIndex index(3, DistanceMetric::Cosine);
  index.insert(1, std::vector<float>{1, 2, 3});
  ASSERT_TRUE(index.save(dir.path()));
  auto r = HnswIndex::load(dir.path(), 4, DistanceMetric::Cosine);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), EngineError::Kind::IndexCorrupted);

  auto vectors = read_bytes(dir.path() / "hnsw.vectors");
  // The first four bytes of the vectors file hold the format version. The load that follows passes
  // the right dimension, so the version is the only thing left to reject.
  testing::set_u32(vectors, 0, 2);
  write_bytes(dir.path() / "hnsw.vectors", vectors);
  r = HnswIndex::load(dir.path(), 3, DistanceMetric::Cosine);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Unsupported version: 2"), std::string::npos) << r.error().message();
}

// The first save holds 10 points and memory holds 20 when the second save fails. Loading 10
// afterwards shows that the new graph files were not moved into place without their matching id
// maps, and the temporary files must be gone too.
TEST(HnswIndexFiles, AFailedSaveLeavesThePreviousIndexWhole) {
  TempDir dir;
  const auto vectors = random_vectors(20, 3, 7);
  HnswIndex index(3, DistanceMetric::Cosine);
  for (std::uint64_t i = 0; i < 10; ++i) index.insert(i, vectors[i]);
  ASSERT_TRUE(index.save(dir.path()));
  for (std::uint64_t i = 10; i < 20; ++i) index.insert(i, vectors[i]);
  // A directory where the last temporary file must go makes that write fail after the graph files are written.
  std::filesystem::create_directory(dir.path() / "id_mappings.bin.tmp");
  EXPECT_FALSE(index.save(dir.path()));
  std::filesystem::remove(dir.path() / "id_mappings.bin.tmp");
  auto loaded = HnswIndex::load(dir.path(), 3, DistanceMetric::Cosine);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ((*loaded)->node_count(), 10u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hnsw.vectors.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hnsw.graph.tmp"));
}

}  // namespace
}  // namespace ombreldb
