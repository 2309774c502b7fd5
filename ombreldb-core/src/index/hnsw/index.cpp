/*
 * Ties point ids to graph nodes, so callers deal in ids and scores while the graph deals in node
 * numbers and distances. An insert claims the id in the map first, then appends the vector under
 * the exclusive graph lock; searches share that lock. A search either ranks stored vectors by
 * brute force or walks the graph, and both routes translate nodes back to ids before returning.
 */
#include "index/hnsw/index.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "distance/distance.hpp"
#include "distance/invariant.hpp"

namespace ombreldb {

namespace {

std::unique_ptr<HnswGraph> new_graph(std::uint64_t dimension, DistanceMetric metric) {
  const HnswParams p = HnswGraph::params_for_dimension(dimension);
  return std::make_unique<HnswGraph>(metric, p.m, p.ef_construction, p.capacity);
}

}  // namespace

HnswIndex::HnswIndex(std::uint64_t dimension, DistanceMetric metric)
    : HnswIndex(dimension, metric, new_graph(dimension, metric)) {}

// graph_ is declared before first_copy_, so the count is read from the graph already moved in. A
// new graph gives 0; a loaded one of 500 nodes gives 500, and exact search then starts at node
// 500.
HnswIndex::HnswIndex(std::uint64_t dimension, DistanceMetric metric, std::unique_ptr<HnswGraph> graph)
    : dimension_(dimension), graph_(std::move(graph)), first_copy_(graph_->node_count()), metric_(metric) {}

HnswIndex::~HnswIndex() {
  std::unique_lock lock(graph_lock_);
  graph_.reset();
}

std::uint64_t HnswIndex::node_count() const {
  std::shared_lock lock(graph_lock_);
  return graph_->node_count();
}

void HnswIndex::insert(std::uint64_t id, std::span<const float> vector) {
  if (vector.size() != dimension_) {
    broken_invariant("Vector dimension mismatch: expected " + std::to_string(dimension_) + ", got " +
                     std::to_string(vector.size()));
  }
  // The index drawn here is not handed to the graph. It equals the node appended below only
  // because inserts run one at a time, in the same order.
  const std::optional<std::uint64_t> index = mappings_.register_id(id);
  if (!index) return;
  std::unique_lock lock(graph_lock_);
  graph_->insert(std::vector<float>(vector.begin(), vector.end()));
}

bool HnswIndex::every_id_has_copy() const {
  // A loaded index has copies only of what was inserted after the load; brute force over those alone would
  // rank a fraction of the index, so such an index searches its graph.
  return graph_->node_count() - first_copy_ >= mappings_.id_to_idx.size();
}

// Undoes the graph's distance form: a dot product was negated there, so it is negated back. Cosine
// is clamped, so a distance of 1.2 scores 0.
float HnswIndex::graph_score(float d) const {
  switch (metric_) {
    case DistanceMetric::Cosine: return std::min(1.0f, std::max(0.0f, 1.0f - d));
    case DistanceMetric::Euclidean: return d;
    case DistanceMetric::DotProduct: return -d;
    case DistanceMetric::Hamming: return d;
    case DistanceMetric::Jaccard: return 1.0f - d;
  }
  return d;
}

std::vector<SearchHit> HnswIndex::search(std::span<const float> query, std::size_t k, SearchQuality quality) const {
  if (query.size() != dimension_) {
    broken_invariant("Query dimension mismatch: expected " + std::to_string(dimension_) + ", got " +
                     std::to_string(query.size()));
  }
  if (quality.level() == SearchQuality::Level::Exact) return exact_search(query, k);
  const std::size_t mapped = mappings_.id_to_idx.size();
  std::shared_lock lock(graph_lock_);
  // With 50 loaded nodes and 10 inserted since, 60 - 50 = 10 copies fall short of 60 ids, so the
  // graph is searched.
  if (mapped <= kExactSearchLimit && graph_->node_count() > first_copy_ && every_id_has_copy()) {
    // exact_search takes this lock itself, and one thread must not lock a std::shared_mutex it
    // already holds.
    lock.unlock();
    return exact_search(query, k);
  }
  const std::uint64_t ef = quality.ef_for(k);
  std::vector<SearchHit> hits;
  const std::vector<NodeDistance> found = graph_->search(query, k, ef);
  hits.reserve(found.size());
  for (const NodeDistance& nd : found) {
    const std::optional<std::uint64_t> id = mappings_.id_of(nd.node);
    if (id) hits.emplace_back(*id, graph_score(nd.distance));
  }
  return hits;
}

std::vector<SearchHit> HnswIndex::exact_search(std::span<const float> query, std::size_t k) const {
  std::vector<SearchHit> hits;
  {
    std::shared_lock lock(graph_lock_);
    const std::uint64_t end = graph_->node_count();
    if (end > first_copy_) hits.reserve(static_cast<std::size_t>(end - first_copy_));
    for (std::uint64_t shard = 0; shard < kCopyShards; ++shard) {
      // First node at or after first_copy_ whose number mod 16 is the shard. For first_copy_ 20,
      // shard 4 starts at 20 and shard 0 at 20 + (0 + 16 - 4) % 16 = 32. Adding kCopyShards before
      // subtracting keeps the unsigned value from wrapping.
      std::uint64_t node = first_copy_ + (shard + kCopyShards - first_copy_ % kCopyShards) % kCopyShards;
      for (; node < end; node += kCopyShards) {
        const std::optional<std::uint64_t> id = mappings_.id_of(node);
        if (id) hits.emplace_back(*id, ombreldb::score(metric_, query, graph_->stored_vector(node)));
      }
    }
  }
  const bool higher = higher_score_is_better(metric_);
  // NaN scores sort last; the order stays a strict weak order so the sort is well defined.
  std::stable_sort(hits.begin(), hits.end(), [higher](const SearchHit& a, const SearchHit& b) {
    if (std::isnan(a.second)) return false;
    if (std::isnan(b.second)) return true;
    return higher ? a.second > b.second : a.second < b.second;
  });
  if (hits.size() > k) hits.resize(k);
  return hits;
}

}  // namespace ombreldb
