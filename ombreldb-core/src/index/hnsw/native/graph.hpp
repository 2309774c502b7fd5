#pragma once
// The hierarchical navigable small world graph of one collection. Nodes are numbered densely from 0 in insertion
// order and never removed; the graph keeps its own copy of every vector. Levels come from a generator with a
// fixed seed, so the same vectors in the same order always build the same graph.
//
// Lock order inside the graph: vector list, then layer list, then a neighbour list or the entry point.
// The graph does not serialise inserts against each other, nor inserts against searches; its owner must (the
// index holds its graph lock exclusively to insert and shared to search). Searches may run beside each other:
// they read the lists and vectors in place, without taking the graph's own locks.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "index/hnsw/native/rw_spin_lock.hpp"
#include "index/hnsw/native/vector_blocks.hpp"
#include "ombreldb/config.hpp"
#include "ombreldb/errors.hpp"
#include "storage/atomic_file.hpp"

namespace ombreldb {

using NodeId = std::uint64_t;

struct NodeDistance {
  NodeId node;
  float distance;
};

struct HnswParams {
  std::uint64_t m;
  std::uint64_t ef_construction;
  std::uint64_t capacity;
};

// One neighbour and its distance to the list's owner. The distance is kept so that pruning a full list need not
// recompute it; distances are symmetric to the bit, so it is the value pruning would compute. Node ids are held in
// 32 bits, as in the graph file.
struct Link {
  std::uint32_t node;
  float distance;
};

// One node's neighbours on one layer, behind its own lock.
struct NeighbourList {
  NeighbourList() = default;
  NeighbourList(NeighbourList&& other) noexcept
      : links(std::move(other.links)), distances_known(other.distances_known) {}
  NeighbourList& operator=(NeighbourList&& other) noexcept {
    links = std::move(other.links);
    distances_known = other.distances_known;
    return *this;
  }

  // Members ordered so that a slot takes 32 bytes: layer 0 always holds at least the capacity's slots.
  std::vector<Link> links;
  mutable RwSpinLock lock;
  bool distances_known = true;  // false for lists read from a file or given as bare ids
};

using Layer = std::vector<NeighbourList>;

class HnswGraph {
 public:
  static constexpr std::uint64_t kMaxLevel = 15;
  static constexpr std::uint64_t kSeed = 0x5deece66d1a4b5b5ULL;

  // M 24 / ef_construction 300 up to dimension 256, M 32 / ef_construction 400 above; capacity 100000.
  static HnswParams params_for_dimension(std::uint64_t dimension);

  // An empty graph with room for `capacity` nodes before any reallocation (not a limit).
  HnswGraph(DistanceMetric metric, std::uint64_t m, std::uint64_t ef_construction, std::uint64_t capacity);
  HnswGraph(const HnswGraph&) = delete;
  HnswGraph& operator=(const HnswGraph&) = delete;

  // Takes the vector over as the next node and links it on every layer up to its drawn level. The vector must
  // have the length of the vectors already inserted (broken invariant "Vector dimensions must match" otherwise).
  NodeId insert(std::vector<float> vector);

  // The approximate k nearest nodes, nearest first, at most min(k, ef) of them. `query` must have the graph's
  // dimension.
  std::vector<NodeDistance> search(std::span<const float> query, std::size_t k, std::size_t ef) const;

  std::uint64_t node_count() const { return node_count_.load(std::memory_order_acquire); }
  std::uint64_t max_layer() const { return max_layer_.load(std::memory_order_acquire); }
  std::optional<NodeId> entry_point() const;
  std::uint64_t m() const { return m_; }
  std::uint64_t m0() const { return m0_; }
  std::uint64_t ef_construction() const { return ef_construction_; }
  double level_factor() const { return level_factor_; }
  DistanceMetric metric() const { return metric_; }
  std::size_t layer_count() const;
  std::size_t slot_count(std::size_t layer) const;
  // Length of node 0's vector, 0 for an empty graph.
  std::size_t dimension() const;

  // Copies taken under the owning locks.
  std::vector<float> vector_of(NodeId node) const;
  // The node's vector in place (`node` below node_count()). Vectors never move, so the view stays valid as long
  // as the graph.
  std::span<const float> stored_vector(NodeId node) const;
  std::vector<NodeId> get_neighbours(std::size_t layer, NodeId node) const;

  // Writes "<base>.vectors" and then "<base>.graph" into `directory`, each through a temporary file renamed
  // over the old one.
  IoResult<void> save(const std::filesystem::path& directory, std::string_view base_name) const;
  // The two files of save written to their temporary files but not yet renamed, so that an owner can replace
  // them together with files of its own: commit the vectors file first, then the graph file.
  struct PendingFiles;
  IoResult<PendingFiles> write_files(const std::filesystem::path& directory, std::string_view base_name) const;
  // Reads the pair written by save. Every count and node id is checked against the file sizes and the vector
  // count; a malformed pair fails with kind InvalidData or UnexpectedEof, a missing file with NotFound.
  static IoResult<std::unique_ptr<HnswGraph>> load(const std::filesystem::path& directory,
                                                   std::string_view base_name, DistanceMetric metric);

  // Internal steps of insert and search, exposed for tests.
  std::uint64_t draw_level();
  std::vector<NodeDistance> search_layer(std::span<const float> query, std::span<const NodeId> entries,
                                         std::size_t ef, std::size_t layer) const;
  NodeId greedy_closest(std::span<const float> query, NodeId entry, std::size_t layer) const;
  std::vector<NodeId> select_neighbours(const std::vector<NodeDistance>& candidates, std::size_t m_max) const;
  void add_back_link(std::size_t layer, NodeId owner, NodeId node, std::size_t m_max);
  void set_neighbours(std::size_t layer, NodeId node, const std::vector<NodeId>& list);
  // The distances kept with a list, in list order; empty when they are not known.
  std::vector<float> kept_distances(std::size_t layer, NodeId node) const;

 private:
  struct LoadedParts;
  explicit HnswGraph(LoadedParts&& parts);

  std::size_t max_neighbours(std::size_t layer) const { return layer == 0 ? m0_ : m_; }
  // Positions in `candidates` of the selected neighbours, in selection order.
  std::vector<std::size_t> select_positions(const std::vector<NodeDistance>& candidates, std::size_t m_max) const;
  // `distance` is the distance between owner and node.
  void add_back_link(std::size_t layer, NodeId owner, NodeId node, float distance, std::size_t m_max);
  void set_links(std::size_t layer, NodeId node, std::vector<Link> links, bool distances_known);
  bool copy_links(std::size_t layer, NodeId node, std::vector<Link>& out) const;
  // distance(metric, a, b) with the norms of a and b given (see self_product): under Cosine only the dot
  // product is summed per pair, which gives the kernel's bits because every sum keeps the kernel's order.
  float pair_distance(std::span<const float> a, float a_norm, std::span<const float> b, float b_norm) const;
  // The distance of a pair from its dot product, under Cosine (with the norms as pair_distance takes them) and
  // DotProduct.
  float distance_from_dot(float dot, float a_norm, float b_norm) const;
  // √(Σ vᵢ²) under Cosine (the kernel's norm sum and root), 0 under the other metrics, which do not use it.
  float self_product(std::span<const float> v) const;
  // Asks the processor to start loading the first `lines` cache lines of a node's vector.
  void prefetch_vector(NodeId node, std::size_t lines) const;

  IoResult<AtomicFileWriter> write_vectors(const std::filesystem::path& path) const;
  IoResult<AtomicFileWriter> write_layers(const std::filesystem::path& path) const;

  mutable std::shared_mutex vectors_lock_;
  VectorBlocks vectors_;
  std::vector<float> self_products_;  // self_product of every vector, index = node id
  mutable std::shared_mutex layers_lock_;
  std::vector<Layer> layers_;
  mutable std::shared_mutex entry_lock_;
  std::optional<NodeId> entry_point_;
  std::atomic<std::uint64_t> max_layer_{0};
  std::atomic<std::uint64_t> node_count_{0};
  std::atomic<std::uint64_t> rng_state_{kSeed};
  std::uint64_t m_;
  std::uint64_t m0_;
  std::uint64_t ef_construction_;
  double level_factor_;
  float selection_factor_ = 1.0f;
  DistanceMetric metric_;
};

struct HnswGraph::PendingFiles {
  AtomicFileWriter vectors;
  AtomicFileWriter graph;
};

}  // namespace ombreldb
