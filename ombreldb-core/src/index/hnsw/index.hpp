#pragma once
// The nearest-neighbour index of one collection: the HNSW graph plus the map between point ids and graph
// nodes, exact search over copies of the inserted vectors for small indexes, and the index files.
// Inserts into one index must be serialised by the caller (the collection's upsert holds its storage locks).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/hnsw/id_mappings.hpp"
#include "index/hnsw/native/graph.hpp"
#include "index/hnsw/search_quality.hpp"
#include "ombreldb/config.hpp"
#include "ombreldb/errors.hpp"
#include "storage/atomic_file.hpp"

namespace ombreldb {

// (point id, score), best first.
using SearchHit = std::pair<std::uint64_t, float>;

class HnswIndex {
 public:
  static constexpr std::size_t kExactSearchLimit = 100;
  // Exact search ranks its candidates shard by shard (internal index mod 16), ascending within a shard.
  static constexpr std::size_t kCopyShards = 16;

  // An empty index whose graph takes its parameters from the dimension.
  HnswIndex(std::uint64_t dimension, DistanceMetric metric);
  ~HnswIndex();
  HnswIndex(const HnswIndex&) = delete;
  HnswIndex& operator=(const HnswIndex&) = delete;

  // Indexes a point id seen for the first time; an id already mapped changes nothing (its node keeps the
  // first vector). `vector` must have the index's dimension (broken invariant otherwise).
  void insert(std::uint64_t id, std::span<const float> vector);

  // At most k hits, best first. `query` must have the index's dimension (broken invariant otherwise).
  std::vector<SearchHit> search(std::span<const float> query, std::size_t k,
                                SearchQuality quality = SearchQuality::Balanced) const;
  // Brute force over the vectors inserted since the index was created or loaded. They are read from the graph,
  // whose node i holds the first vector of internal index i, rather than kept a second time.
  std::vector<SearchHit> exact_search(std::span<const float> query, std::size_t k) const;

  // Writes hnsw.vectors, hnsw.graph and id_mappings.bin into `directory` (created when missing), each through a
  // temporary file renamed over the old one.
  IoResult<void> save(const std::filesystem::path& directory) const;
  // Reads the files written by save. A missing or unreadable file fails with Io; a malformed one, or files that
  // do not agree with each other or with `dimension`, with IndexCorrupted.
  static Result<std::unique_ptr<HnswIndex>> load(const std::filesystem::path& directory, std::uint64_t dimension,
                                                 DistanceMetric metric);

  std::uint64_t dimension() const { return dimension_; }
  DistanceMetric metric() const { return metric_; }
  const IdMappings& mappings() const { return mappings_; }
  std::uint64_t node_count() const;
  // Runs `fn(const HnswGraph&)` under the graph's shared lock.
  template <typename Fn>
  auto with_graph(Fn&& fn) const {
    std::shared_lock lock(graph_lock_);
    return fn(static_cast<const HnswGraph&>(*graph_));
  }

 private:
  HnswIndex(std::uint64_t dimension, DistanceMetric metric, std::unique_ptr<HnswGraph> graph);

  bool every_id_has_copy() const;
  float graph_score(float distance) const;
  IoResult<AtomicFileWriter> write_mappings(const std::filesystem::path& path) const;

  std::uint64_t dimension_;
  mutable std::shared_mutex graph_lock_;
  std::unique_ptr<HnswGraph> graph_;
  // Nodes below this one came with a loaded graph; exact search covers the nodes inserted since.
  std::uint64_t first_copy_ = 0;
  IdMappings mappings_;
  DistanceMetric metric_;
};

}  // namespace ombreldb
