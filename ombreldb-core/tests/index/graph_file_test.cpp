/*
 * Checks how a neighbour graph is stored in two files, one for the vectors and one for the links,
 * and read back. Expected bytes are put together by hand, so a change of the format shows up even
 * if saving and loading still agree with each other. The fixture keeps the bytes of a valid save
 * in memory; its tests damage them, write them out and expect a definite kind of error.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "index/hnsw/native/graph.hpp"
#include "test_support.hpp"

namespace ombreldb {
namespace {

using testing::put_u32;
using testing::put_u64;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Builds the fixed 40-byte head of the graph file, starting with version 1. The fields begin at
// offsets 0, 4, 8, 12, 16, 20, 28 and 32, which the patches further down rely on. Each layer then
// follows with an 8-byte slot count and its neighbour lists.
std::vector<unsigned char> header_bytes(std::uint32_t layers, std::uint32_t m, std::uint32_t m0, std::uint32_t ef,
                                        std::uint64_t entry, std::uint32_t max_layer, std::uint64_t nodes) {
  std::vector<unsigned char> out;
  put_u32(out, 1);
  put_u32(out, layers);
  put_u32(out, m);
  put_u32(out, m0);
  put_u32(out, ef);
  put_u64(out, entry);
  put_u32(out, max_layer);
  put_u64(out, nodes);
  return out;
}

TEST(HnswGraphFiles, EmptyGraphOfCapacity100000) {
  TempDir dir;
  HnswGraph g(DistanceMetric::Cosine, 32, 400, 100000);
  ASSERT_TRUE(g.save(dir.path(), "hnsw"));
  const auto vectors = read_bytes(dir.path() / "hnsw.vectors");
  // The head of the vector file: a 4-byte version, an 8-byte count and a 4-byte dimension, lowest
  // byte first. Without vectors the dimension is 0.
  EXPECT_EQ(vectors, (std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const auto graph = read_bytes(dir.path() / "hnsw.graph");
  // 40 bytes of head, 8 of slot count and 100000 × 4 of neighbour counts: slots reserved by the
  // capacity are written even when no node uses them.
  ASSERT_EQ(graph.size(), 400048u);
  std::vector<unsigned char> expected = header_bytes(1, 32, 64, 400, 0, 0, 0);
  put_u64(expected, 100000);
  // The added zeros are the neighbour counts of the 100000 empty slots.
  expected.resize(400048, 0);
  EXPECT_EQ(graph, expected);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hnsw.graph.tmp"));

  auto loaded = HnswGraph::load(dir.path(), "hnsw", DistanceMetric::Cosine);
  ASSERT_TRUE(loaded) << loaded.error().message();
  HnswGraph& l = **loaded;
  EXPECT_FALSE(l.entry_point().has_value());
  EXPECT_EQ(l.layer_count(), 1u);
  EXPECT_EQ(l.slot_count(0), 100000u);
  EXPECT_TRUE(l.search(std::vector<float>{1, 2}, 3, 10).empty());
  // A graph without nodes has no dimension yet, so the loaded one takes a first vector of two
  // elements.
  EXPECT_EQ(l.insert({1, 2}), 0u);
  EXPECT_EQ(l.entry_point(), std::optional<NodeId>(0));
}

TEST(HnswGraphFiles, OneNodeOfDimension1536) {
  TempDir dir;
  HnswGraph g(DistanceMetric::Cosine, 32, 400, 100000);
  std::vector<float> v(1536);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.5f;
  g.insert(v);
  ASSERT_TRUE(g.save(dir.path(), "hnsw"));
  const auto vectors = read_bytes(dir.path() / "hnsw.vectors");
  // 16 bytes of head and 1536 floats of 4 bytes.
  ASSERT_EQ(vectors.size(), 6160u);
  std::vector<unsigned char> expected;
  put_u32(expected, 1);
  put_u64(expected, 1);
  put_u32(expected, 1536);
  for (float x : v) {
    std::uint32_t bits;
    // Copies the bit pattern of the float; a cast would convert its value to a whole number
    // instead.
    std::memcpy(&bits, &x, 4);
    put_u32(expected, bits);
  }
  EXPECT_EQ(vectors, expected);
  const auto graph = read_bytes(dir.path() / "hnsw.graph");
  // As large as the empty graph's file, since a lone node has no neighbours and its slot was
  // already reserved.
  ASSERT_EQ(graph.size(), 400048u);
  const auto header = header_bytes(1, 32, 64, 400, 0, 0, 1);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), graph.begin()));
}

TEST(HnswGraphFiles, EverySlotIsWrittenWithItsNeighbourIdsInListOrder) {
  TempDir dir;
  // Room for 3 nodes but 8 inserts, so the saved slot count is one the graph has grown to.
  HnswGraph g(DistanceMetric::Euclidean, 24, 50, 3);
  for (int i = 0; i < 8; ++i) g.insert({static_cast<float>(i), 0.0f});  // node 7 reaches layer 1
  ASSERT_TRUE(g.save(dir.path(), "x"));
  std::vector<unsigned char> expected = header_bytes(2, 24, 48, 50, 7, 1, 8);
  for (std::size_t l = 0; l < 2; ++l) {
    // Slot counts and lists are taken from the live graph, so this pins their layout and order in
    // the file, not which links were chosen.
    put_u64(expected, g.slot_count(l));
    for (NodeId n = 0; n < g.slot_count(l); ++n) {
      const auto list = g.get_neighbours(l, n);
      put_u32(expected, static_cast<std::uint32_t>(list.size()));
      for (NodeId id : list) put_u32(expected, static_cast<std::uint32_t>(id));
    }
  }
  EXPECT_EQ(read_bytes(dir.path() / "x.graph"), expected);
  EXPECT_EQ(read_bytes(dir.path() / "x.vectors").size(), 16u + 8 * 2 * 4);
}

TEST(HnswGraphFiles, SaveThenLoadKeepsEverything) {
  TempDir dir;
  HnswGraph g(DistanceMetric::DotProduct, 6, 40, 50);
  for (const auto& v : testing::random_vectors(120, 5, 4)) g.insert(v);
  ASSERT_TRUE(g.save(dir.path(), "hnsw"));
  auto loaded = HnswGraph::load(dir.path(), "hnsw", DistanceMetric::DotProduct);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const HnswGraph& l = **loaded;
  EXPECT_EQ(l.node_count(), 120u);
  EXPECT_EQ(l.entry_point(), g.entry_point());
  EXPECT_EQ(l.max_layer(), g.max_layer());
  EXPECT_EQ(l.m(), 6u);
  EXPECT_EQ(l.m0(), 12u);
  EXPECT_EQ(l.ef_construction(), 40u);
  // The metric is not stored in the header; load takes it from its caller, who has to pass the one
  // used for building.
  EXPECT_EQ(l.metric(), DistanceMetric::DotProduct);
  ASSERT_EQ(l.layer_count(), g.layer_count());
  for (std::size_t layer = 0; layer < g.layer_count(); ++layer) {
    ASSERT_EQ(l.slot_count(layer), g.slot_count(layer));
    for (NodeId n = 0; n < g.slot_count(layer); ++n) ASSERT_EQ(l.get_neighbours(layer, n), g.get_neighbours(layer, n));
  }
  for (NodeId n = 0; n < 120; ++n) ASSERT_EQ(l.vector_of(n), g.vector_of(n));
}

TEST(HnswGraphFiles, LoadedGraphRestartsTheLevelGeneratorAtTheSeed) {
  TempDir dir;
  HnswGraph g(DistanceMetric::Cosine, 24, 40, 10);
  // Moves the generator five draws on before saving. Its state is not stored, so the loaded graph
  // must draw the same levels as a new one.
  for (int i = 0; i < 5; ++i) g.draw_level();
  ASSERT_TRUE(g.save(dir.path(), "hnsw"));
  auto loaded = HnswGraph::load(dir.path(), "hnsw", DistanceMetric::Cosine);
  ASSERT_TRUE(loaded);
  HnswGraph fresh(DistanceMetric::Cosine, 24, 40, 10);
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*loaded)->draw_level(), fresh.draw_level());
}

// Holds a valid save of ten nodes as two byte buffers. A test changes the buffers and calls
// load(), which puts both on disk before reading them.
class HnswGraphFileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    HnswGraph g(DistanceMetric::Euclidean, 4, 20, 4);
    for (const auto& v : testing::random_vectors(10, 3, 8)) g.insert(v);
    ASSERT_TRUE(g.save(dir.path(), "hnsw"));
    vectors = read_bytes(dir.path() / "hnsw.vectors");
    graph = read_bytes(dir.path() / "hnsw.graph");
  }
  // Both files are rewritten on each call, so nothing remains of an earlier damage once the
  // buffers are restored. This also brings back a deleted file, which is why the test for missing
  // files calls HnswGraph::load directly.
  IoResult<std::unique_ptr<HnswGraph>> load() {
    write_bytes(dir.path() / "hnsw.vectors", vectors);
    write_bytes(dir.path() / "hnsw.graph", graph);
    return HnswGraph::load(dir.path(), "hnsw", DistanceMetric::Euclidean);
  }
  TempDir dir;
  std::vector<unsigned char> vectors;
  std::vector<unsigned char> graph;
};

TEST_F(HnswGraphFileFaults, WrongVersions) {
  testing::set_u32(vectors, 0, 2);
  auto r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message(), "Unsupported version: 2");
  // The vector file has to be valid again, or its error would hide the one expected from the graph
  // file.
  testing::set_u32(vectors, 0, 1);
  testing::set_u32(graph, 0, 3);
  r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message(), "Unsupported graph version: 3");
}

TEST_F(HnswGraphFileFaults, TruncationAnywhereIsAnEndOfFile) {
  const auto whole_graph = graph;
  // The cuts fall inside the version, one byte short of the 40-byte head, inside the first slot
  // count at 40 to 47, and before the very last byte.
  for (std::size_t cut : {std::size_t{3}, std::size_t{39}, std::size_t{45}, whole_graph.size() - 1}) {
    graph.assign(whole_graph.begin(), whole_graph.begin() + static_cast<long>(cut));
    auto r = load();
    ASSERT_FALSE(r) << "cut at " << cut;
    EXPECT_EQ(r.error().kind(), IoErrorKind::UnexpectedEof) << "cut at " << cut;
  }
  graph = whole_graph;
  const auto whole_vectors = vectors;
  // Removes half of the last float, so the head is intact but promises more data than there is.
  vectors.resize(whole_vectors.size() - 2);
  auto r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::UnexpectedEof);
}

TEST_F(HnswGraphFileFaults, BytesAfterTheLastLayerAreIgnored) {
  // Reading follows the counts in the file and stops after the last layer, so extra bytes are not
  // noticed.
  graph.push_back(0xff);
  graph.push_back(0x01);
  EXPECT_TRUE(load());
}

TEST_F(HnswGraphFileFaults, MissingFilesGiveNotFound) {
  std::filesystem::remove(dir.path() / "hnsw.vectors");
  auto r = HnswGraph::load(dir.path(), "hnsw", DistanceMetric::Euclidean);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::NotFound);
}

// One changed field and the error it must cause. The offset counts from the start of the file, and
// wide selects an 8-byte field over a 4-byte one, so it must fit the field found there.
struct Patch {
  const char* what;
  bool in_graph;
  std::size_t offset;
  std::uint64_t value;
  bool wide;
  IoErrorKind kind;
};

TEST_F(HnswGraphFileFaults, CountsAndIdsAreCheckedBeforeUse) {
  const std::size_t first_list = 40 + 8;  // layer 0's first neighbour count
  // The saved graph has ten nodes, so 10 is the first invalid entry point or neighbour id, and 17
  // is one layer over the limit. 1 << 62 slots of 4 bytes would wrap to 0 in 64-bit arithmetic, so
  // a size check that simply multiplies would let that count through.
  const std::vector<Patch> patches = {
      {"vector count beyond the file", false, 4, 1ULL << 40, true, IoErrorKind::UnexpectedEof},
      {"vector count without a dimension", false, 12, 0, false, IoErrorKind::InvalidData},
      {"huge dimension", false, 12, 0xffffffffu, false, IoErrorKind::UnexpectedEof},
      {"layer count beyond sixteen", true, 4, 17, false, IoErrorKind::InvalidData},
      {"entry point beyond the nodes", true, 20, 10, true, IoErrorKind::InvalidData},
      {"max layer without its layer", true, 28, 9, false, IoErrorKind::InvalidData},
      {"node count of another save", true, 32, 11, true, IoErrorKind::InvalidData},
      {"slot count beyond the file", true, 40, 1ULL << 62, true, IoErrorKind::UnexpectedEof},
      {"neighbour count beyond the file", true, first_list, 0x7fffffffu, false, IoErrorKind::UnexpectedEof},
      {"neighbour id beyond the nodes", true, first_list + 4, 10, false, IoErrorKind::InvalidData},
  };
  const auto clean_vectors = vectors;
  const auto clean_graph = graph;
  for (const Patch& p : patches) {
    // Each patch starts from the undamaged bytes, so an error can be put down to one field.
    vectors = clean_vectors;
    graph = clean_graph;
    // A reference, because the patch must land in the fixture's own buffer, which load() writes
    // out.
    auto& bytes = p.in_graph ? graph : vectors;
    if (p.wide) {
      testing::set_u64(bytes, p.offset, p.value);
    } else {
      testing::set_u32(bytes, p.offset, static_cast<std::uint32_t>(p.value));
    }
    auto r = load();
    ASSERT_FALSE(r) << p.what;
    EXPECT_EQ(r.error().kind(), p.kind) << p.what << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace ombreldb
