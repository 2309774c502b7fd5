/*
 * Builds small neighbour graphs and checks how nodes get their level, how links are chosen, added
 * back and pruned, and how searches walk along them. The level generator starts from a fixed seed,
 * so the shape of a graph can be predicted from the order of inserts. Tests of a single step wipe
 * the links that insert made and set their own, which lets the result be worked out by hand.
 * Larger random sets check list bounds, repeatability, recall and the stored link distances.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include <bit>

#include "distance/distance.hpp"
#include "distance/invariant.hpp"
#include "index/hnsw/native/graph.hpp"
#include "test_support.hpp"

namespace ombreldb {
namespace {

using testing::random_vectors;

// Keeps the order of the results, so comparing the ids also checks their ranking.
std::vector<NodeId> ids_of(const std::vector<NodeDistance>& found) {
  std::vector<NodeId> out;
  for (const auto& f : found) out.push_back(f.node);
  return out;
}

TEST(HnswGraph, ParametersByDimension) {
  // 256 is the last dimension with the smaller parameters; 257 already gets the larger ones.
  const HnswParams small = HnswGraph::params_for_dimension(256);
  EXPECT_EQ(small.m, 24u);
  EXPECT_EQ(small.ef_construction, 300u);
  EXPECT_EQ(small.capacity, 100000u);
  const HnswParams large = HnswGraph::params_for_dimension(257);
  EXPECT_EQ(large.m, 32u);
  EXPECT_EQ(large.ef_construction, 400u);
  HnswGraph g(DistanceMetric::Cosine, 24, 300, 10);
  EXPECT_EQ(g.m0(), 48u);
  // The factor is 1 / ln(M); for M 24 that is 1 / 3.178 = 0.3147.
  EXPECT_NEAR(g.level_factor(), 0.3147, 1e-4);
}

TEST(HnswGraph, SeededLevelsDrawSevenZerosThenOne) {
  for (std::uint64_t m : {24u, 32u}) {
    // A new graph for each M starts again at the seed, so both see the same random numbers. A
    // level above 0 needs a number of at most 1 / M, which the eighth is for 24 and for 32.
    HnswGraph g(DistanceMetric::Cosine, m, 100, 10);
    std::vector<std::uint64_t> levels;
    for (int i = 0; i < 8; ++i) levels.push_back(g.draw_level());
    EXPECT_EQ(levels, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0, 0, 1})) << "M " << m;
  }
}

TEST(HnswGraph, LevelDrawFollowsTheXorshiftFormula) {
  // With M 2 about half of the draws rise above level 0, so a thousand draws also reach higher
  // levels.
  HnswGraph g(DistanceMetric::Cosine, 2, 10, 1);
  std::uint64_t state = HnswGraph::kSeed;
  for (int i = 0; i < 1000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Scales the state to a number u between 0 and 1 and takes floor(-ln(u) / ln(M)). For u = 0.2
    // that is floor(1.609 / 0.693) = 2.
    const double level = std::floor(-std::log(static_cast<double>(state) * 0x1p-64) / std::log(2.0));
    // Levels are capped at 15, which means at most sixteen layers.
    const std::uint64_t expected = level <= 0 ? 0 : std::min<std::uint64_t>(15, static_cast<std::uint64_t>(level));
    ASSERT_EQ(g.draw_level(), expected) << "draw " << i;
  }
}

TEST(HnswGraph, EmptyGraphAndFirstInsert) {
  HnswGraph g(DistanceMetric::Euclidean, 24, 100, 10);
  const std::vector<float> q{1, 2};
  EXPECT_TRUE(g.search(q, 5, 10).empty());
  EXPECT_FALSE(g.entry_point().has_value());
  EXPECT_EQ(g.insert({1, 2}), 0u);
  EXPECT_EQ(g.entry_point(), std::optional<NodeId>(0));
  EXPECT_EQ(g.max_layer(), 0u);
  EXPECT_EQ(g.node_count(), 1u);
  EXPECT_TRUE(g.get_neighbours(0, 0).empty());
  // Asking for no results gives none, even though the graph now has a node.
  EXPECT_TRUE(g.search(q, 0, 10).empty());
  const auto found = g.search(q, 5, 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].node, 0u);
}

TEST(HnswGraph, NodeAboveTheTopLinksToTheOldEntryAndBecomesTheEntry) {
  // The eighth insert of a fresh M 24 graph draws level 1.
  HnswGraph g(DistanceMetric::Euclidean, 24, 100, 10);
  // Node i lies at (i, 0), so the difference of two ids is their distance.
  for (int i = 0; i < 8; ++i) g.insert({static_cast<float>(i), 0.0f});
  EXPECT_EQ(g.max_layer(), 1u);
  EXPECT_EQ(g.entry_point(), std::optional<NodeId>(7));
  EXPECT_EQ(g.layer_count(), 2u);
  // Node 7 is the first on layer 1 and links there to node 0, the entry point until then. Node 0
  // drew level 0 but still gets the link back.
  EXPECT_EQ(g.get_neighbours(1, 7), (std::vector<NodeId>{0}));
  EXPECT_EQ(g.get_neighbours(1, 0), (std::vector<NodeId>{7}));
  // With fewer nodes than M0 every earlier node is a neighbour, nearest first.
  EXPECT_EQ(g.get_neighbours(0, 7), (std::vector<NodeId>{6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(g.get_neighbours(0, 0), (std::vector<NodeId>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(g.slot_count(0), 10u);
  // Layer 1 is made when node 7 arrives and needs slots for ids 0 to 7; the 10 reserved slots
  // belong to layer 0.
  EXPECT_EQ(g.slot_count(1), 8u);
}

TEST(HnswGraph, SelectionHeuristicWithFill) {
  HnswGraph g(DistanceMetric::Euclidean, 2, 10, 10);
  const NodeId a = g.insert({1, 0});
  const NodeId c = g.insert({0, 1.5f});
  const NodeId b = g.insert({2, 0});
  const NodeId e = g.insert({0, 2.5f});
  // Distances are from the origin. A candidate is kept when it is nearer to the origin than to
  // those already kept: a passes, and c does too, 1.8 away from a against 1.5. b is only 1 from a,
  // and e only 1 from c, so both are set aside and serve to fill up when more are asked for,
  // nearest first.
  const std::vector<NodeDistance> w = {{a, 1.0f}, {c, 1.5f}, {b, 2.0f}, {e, 2.5f}};
  EXPECT_EQ(g.select_neighbours(w, 2), (std::vector<NodeId>{a, c}));
  EXPECT_EQ(g.select_neighbours(w, 3), (std::vector<NodeId>{a, c, b}));
  EXPECT_EQ(g.select_neighbours(w, 4), (std::vector<NodeId>{a, c, b, e}));
  EXPECT_EQ(g.select_neighbours(w, 5), (std::vector<NodeId>{a, c, b, e}));
}

TEST(HnswGraph, SelectionRejectsACandidateWhoseComparisonIsNaN) {
  HnswGraph g(DistanceMetric::Euclidean, 2, 10, 10);
  const NodeId a = g.insert({1, 0});
  // Its distance to a is NaN, so no comparison can accept it, although its listed 1.1 is second
  // best. b is kept instead, being 3.16 from a against 3 from the origin.
  const NodeId n = g.insert({NAN, 0});
  const NodeId b = g.insert({0, 3});
  const std::vector<NodeDistance> w = {{a, 1.0f}, {n, 1.1f}, {b, 3.0f}};
  EXPECT_EQ(g.select_neighbours(w, 2), (std::vector<NodeId>{a, b}));
}

TEST(HnswGraph, BackLinkAppendsThenPrunesToTheNearestKeepingOldOnTies) {
  HnswGraph g(DistanceMetric::Euclidean, 2, 10, 10);
  const NodeId owner = g.insert({0, 0});
  const NodeId near = g.insert({1, 0});
  const NodeId far = g.insert({2, 0});
  const NodeId tie = g.insert({0, 2});
  const NodeId closest = g.insert({0, 0.5f});
  // Drops the links made by the inserts, so the list under test starts empty.
  g.set_neighbours(0, owner, {});
  g.add_back_link(0, owner, far, 2);
  g.add_back_link(0, owner, near, 2);
  EXPECT_EQ(g.get_neighbours(0, owner), (std::vector<NodeId>{far, near}));  // room: appended
  // tie and far are both at distance 2 from the owner. Three links must shrink to two, so the list
  // is sorted by distance and the newcomer loses the tie.
  g.add_back_link(0, owner, tie, 2);
  EXPECT_EQ(g.get_neighbours(0, owner), (std::vector<NodeId>{near, far}));  // pruned, tie keeps the old one
  // At 0.5 it is nearer than both, so far, now the last, is pushed out.
  g.add_back_link(0, owner, closest, 2);
  EXPECT_EQ(g.get_neighbours(0, owner), (std::vector<NodeId>{closest, near}));
}

TEST(HnswGraph, LayerSearchDropsTheLargerIdAmongEqualFarthest) {
  HnswGraph g(DistanceMetric::Euclidean, 4, 10, 10);
  // Nodes 0..5; only 0, 3 and 5 are linked (0 → 5, 3).
  const std::vector<std::vector<float>> v = {{1, 0}, {9, 9}, {9, 9}, {0.2f, 0}, {9, 9}, {0, 1}};
  for (const auto& x : v) g.insert(x);
  for (NodeId n = 0; n < 6; ++n) g.set_neighbours(0, n, {});
  // Nodes 0 and 5 both lie at distance 1 from the query and fill the two places. Node 3 at 0.2
  // then needs one of them, and of the equal pair the larger id, 5, has to go.
  g.set_neighbours(0, 0, {5, 3});
  const std::vector<float> q{0, 0};
  const NodeId start[1] = {0};
  EXPECT_EQ(ids_of(g.search_layer(q, start, 2, 0)), (std::vector<NodeId>{3, 0}));
}

TEST(HnswGraph, LayerSearchExpandsTheSmallerIdFirstAmongEqualCandidates) {
  HnswGraph g(DistanceMetric::Euclidean, 4, 10, 10);
  const std::vector<std::vector<float>> v = {{3, 0}, {9, 9}, {-2, 0}, {0.1f, 0}, {0, 0.2f}, {0, 2}, {0, -0.3f}};
  for (const auto& x : v) g.insert(x);
  for (NodeId n = 0; n < v.size(); ++n) g.set_neighbours(0, n, {});
  g.set_neighbours(0, 0, {5, 2});
  g.set_neighbours(0, 2, {3, 6});
  // Node 4, at 0.2, is reached only through 5 and would beat 6 at 0.3, so its absence from the
  // result shows that 5 was not expanded.
  g.set_neighbours(0, 5, {4});
  const std::vector<float> q{0, 0};
  const NodeId start[1] = {0};
  // Nodes 2 and 5 tie at distance 2; expanding 2 first fills the results with 3 and 6, and 5 is never expanded.
  EXPECT_EQ(ids_of(g.search_layer(q, start, 2, 0)), (std::vector<NodeId>{3, 6}));
}

TEST(HnswGraph, GreedyWalkMovesOnlyToStrictlyNearerNodes) {
  HnswGraph g(DistanceMetric::Euclidean, 4, 10, 10);
  for (const auto& x : std::vector<std::vector<float>>{{3, 0}, {2, 0}, {2, 0}, {1, 0}}) g.insert(x);
  for (NodeId n = 0; n < 4; ++n) g.set_neighbours(0, n, {});
  g.set_neighbours(0, 0, {1, 2});
  // Node 1 has no link to 3, the nearest of all, so a walk that settles on 1 ends there. Node 2
  // lies at the same point but does lead on to 3.
  g.set_neighbours(0, 1, {2, 0});
  g.set_neighbours(0, 2, {3});
  const std::vector<float> q{0, 0};
  // From 0 the pass goes to 1 (2 is not strictly nearer than 1); from 1 nothing is nearer.
  EXPECT_EQ(g.greedy_closest(q, 0, 0), 1u);
  EXPECT_EQ(g.greedy_closest(q, 2, 0), 3u);
}

TEST(HnswGraph, SearchReturnsAtMostMinOfKAndEf) {
  HnswGraph g(DistanceMetric::Euclidean, 8, 50, 10);
  for (const auto& v : random_vectors(200, 8, 1)) g.insert(v);
  const auto q = random_vectors(1, 8, 2)[0];
  // The smaller of k and ef limits the result: k 50 with ef 10 gives ten, and k 5 with ef 40 gives
  // five.
  EXPECT_EQ(g.search(q, 50, 10).size(), 10u);
  EXPECT_EQ(g.search(q, 5, 40).size(), 5u);
  EXPECT_TRUE(g.search(q, 0, 40).empty());
  const auto found = g.search(q, 40, 40);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                             [](const NodeDistance& a, const NodeDistance& b) { return a.distance < b.distance; }));
}

TEST(HnswGraph, ListsStayWithinTheirBoundsAndCapacityIsNoLimit) {
  // Room for 3 nodes but 300 inserts: the capacity only reserves slots, and the lists grow past
  // it.
  HnswGraph g(DistanceMetric::Cosine, 4, 40, 3);
  for (const auto& v : random_vectors(300, 6, 5)) g.insert(v);
  EXPECT_EQ(g.node_count(), 300u);
  EXPECT_GE(g.slot_count(0), 300u);
  for (std::size_t l = 0; l < g.layer_count(); ++l) {
    // Upper layers have a slot for every node too, even for one whose own level is lower, so each
    // id can be looked up on each layer.
    EXPECT_GE(g.slot_count(l), 300u);
    for (NodeId n = 0; n < 300; ++n) {
      const auto list = g.get_neighbours(l, n);
      // Layer 0 allows M0 = 2 × 4 links, the layers above M = 4.
      EXPECT_LE(list.size(), l == 0 ? 8u : 4u);
      // A set drops duplicates, so equal sizes mean that no neighbour is listed twice.
      EXPECT_EQ(std::set<NodeId>(list.begin(), list.end()).size(), list.size());
      for (NodeId x : list) EXPECT_NE(x, n);
    }
  }
}

TEST(HnswGraph, SameVectorsInSameOrderBuildTheSameGraph) {
  const auto vectors = random_vectors(300, 8, 9);
  HnswGraph a(DistanceMetric::Cosine, 6, 30, 300);
  HnswGraph b(DistanceMetric::Cosine, 6, 30, 300);
  // Both graphs start their level generator at the same seed, so equal inserts draw equal levels;
  // the links must then agree in order as well.
  for (const auto& v : vectors) {
    a.insert(v);
    b.insert(v);
  }
  ASSERT_EQ(a.layer_count(), b.layer_count());
  EXPECT_EQ(a.entry_point(), b.entry_point());
  for (std::size_t l = 0; l < a.layer_count(); ++l) {
    for (NodeId n = 0; n < 300; ++n) ASSERT_EQ(a.get_neighbours(l, n), b.get_neighbours(l, n));
  }
}

TEST(HnswGraph, FindsNearNeighboursOfASmallRandomSet) {
  const auto base = random_vectors(1000, 16, 11);
  const auto queries = random_vectors(30, 16, 12);
  HnswGraph g(DistanceMetric::Cosine, 16, 100, 1000);
  for (const auto& v : base) g.insert(v);
  std::size_t hits = 0;
  for (const auto& q : queries) {
    std::vector<NodeDistance> truth;
    // The true neighbours come from comparing the query with every vector, independent of the
    // graph.
    for (NodeId i = 0; i < base.size(); ++i) truth.push_back({i, distance(DistanceMetric::Cosine, q, base[i])});
    // Only the first ten places are put in order; the rest of the list is not needed.
    std::partial_sort(truth.begin(), truth.begin() + 10, truth.end(),
                      [](const NodeDistance& a, const NodeDistance& b) { return a.distance < b.distance; });
    const auto found = ids_of(g.search(q, 10, 64));
    for (int i = 0; i < 10; ++i) hits += std::count(found.begin(), found.end(), truth[i].node);
  }
  // The search is approximate, so at least 285 of the 300 true neighbours have to be found, not
  // all of them.
  EXPECT_GE(static_cast<double>(hits) / (30 * 10), 0.95);
}

TEST(HnswGraph, KeptLinkDistancesAreTheMetricsDistancesToTheBit) {
  auto vectors = random_vectors(400, 24, 13);
  // A zero vector brings in the special case of cosine, where the distance is 1 whatever the other
  // vector is.
  vectors[7].assign(24, 0.0f);
  for (DistanceMetric metric : {DistanceMetric::Cosine, DistanceMetric::Euclidean, DistanceMetric::DotProduct}) {
    HnswGraph g(metric, 4, 30, 400);
    for (const auto& v : vectors) g.insert(v);
    for (std::size_t l = 0; l < g.layer_count(); ++l) {
      for (NodeId n = 0; n < 400; ++n) {
        const auto ids = g.get_neighbours(l, n);
        // Runs parallel to the neighbour ids: entry i is the distance to ids[i], so both lists
        // must be reordered and pruned together.
        const auto kept = g.kept_distances(l, n);
        ASSERT_EQ(kept.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
          const float expected = distance(metric, vectors[n], vectors[ids[i]]);
          // Compared as bits, so a distance reached by another order of rounding fails here, as
          // does a zero of the wrong sign.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(kept[i]), std::bit_cast<std::uint32_t>(expected))
              << metric_name(metric) << " layer " << l << " node " << n;
        }
      }
    }
  }
}

TEST(HnswGraph, AVectorOfAnotherLengthIsABrokenInvariant) {
  HnswGraph g(DistanceMetric::Cosine, 4, 10, 4);
  // The first vector fixes the length that later ones must have.
  g.insert({1, 2, 3});
  EXPECT_THROW(g.insert({1, 2}), InvariantViolation);
  // The rejected insert must not leave a half-made node behind.
  EXPECT_EQ(g.node_count(), 1u);
}

TEST(HnswGraph, CosineZeroVectorLiesAtDistanceOne) {
  HnswGraph g(DistanceMetric::Cosine, 4, 10, 4);
  g.insert({1, 1, 0});
  g.insert({0, 0, 0});
  // The first node has cosine 1/2 with this query and so lies at 0.5. The zero vector counts as
  // similarity 0 and must come second at exactly 1, not as NaN.
  const auto found = g.search(std::vector<float>{0, 1, 1}, 2, 4);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].node, 1u);
  EXPECT_EQ(found[1].distance, 1.0f);
}

}  // namespace
}  // namespace ombreldb
