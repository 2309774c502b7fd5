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

HnswIndex::HnswIndex(std::uint64_t dimension, DistanceMetric metric, std::unique_ptr<HnswGraph> graph)
    : dimension_(dimension), graph_(std::move(graph)), metric_(metric) {}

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
  const std::optional<std::uint64_t> index = mappings_.register_id(id);
  if (!index) return;
  {
    std::unique_lock lock(graph_lock_);
    graph_->insert(std::vector<float>(vector.begin(), vector.end()));
  }
  CopyShard& shard = exact_vectors_[*index % kCopyShards];
  {
    std::unique_lock lock(shard.lock);
    shard.vectors.insert_or_assign(*index, std::vector<float>(vector.begin(), vector.end()));
  }
  copy_count_.fetch_add(1, std::memory_order_acq_rel);
}

bool HnswIndex::every_id_has_copy() const {
  // A loaded index has copies only of what was inserted after the load; brute force over those alone would
  // rank a fraction of the index, so such an index searches its graph.
  return copy_count_.load(std::memory_order_acquire) >= mappings_.id_to_idx.size();
}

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
  if (mapped <= kExactSearchLimit && copy_count_.load(std::memory_order_acquire) > 0 && every_id_has_copy()) {
    return exact_search(query, k);
  }
  const std::uint64_t ef = quality.ef_for(k);
  std::vector<SearchHit> hits;
  std::shared_lock lock(graph_lock_);
  const std::vector<NodeDistance> found = graph_->search(query, k, ef);
  hits.reserve(found.size());
  for (const NodeDistance& nd : found) {
    const std::optional<std::uint64_t> id = mappings_.id_of(nd.node);
    if (id) hits.emplace_back(*id, graph_score(nd.distance));
  }
  return hits;
}

std::vector<SearchHit> HnswIndex::exact_search(std::span<const float> query, std::size_t k) const {
  std::vector<std::pair<std::uint64_t, std::vector<float>>> copies;
  for (const CopyShard& shard : exact_vectors_) {
    std::shared_lock lock(shard.lock);
    copies.insert(copies.end(), shard.vectors.begin(), shard.vectors.end());
  }
  std::vector<SearchHit> hits;
  hits.reserve(copies.size());
  for (const auto& [index, vector] : copies) {
    const std::optional<std::uint64_t> id = mappings_.id_of(index);
    if (id) hits.emplace_back(*id, ombreldb::score(metric_, query, vector));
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
