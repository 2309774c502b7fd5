#include "index/hnsw/native/graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "distance/distance.hpp"
#include "index/hnsw/native/node_heap.hpp"
#include "index/hnsw/native/visited_set.hpp"

namespace ombreldb {

namespace {

constexpr float kLargestFinite = std::numeric_limits<float>::max();

// Sort key of a pruned list: ascending distance, NaN last (where the order does not matter, only that the
// sort is well defined).
inline bool closer_for_sort(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

HnswParams HnswGraph::params_for_dimension(std::uint64_t dimension) {
  if (dimension <= 256) return {24, 300, 100000};
  return {32, 400, 100000};
}

HnswGraph::HnswGraph(DistanceMetric metric, std::uint64_t m, std::uint64_t ef_construction, std::uint64_t capacity)
    : m_(m),
      m0_(2 * m),
      ef_construction_(ef_construction),
      level_factor_(1.0 / std::log(static_cast<double>(m))),
      metric_(metric) {
  vectors_.reserve(capacity);
  layers_.emplace_back(capacity);
}

float HnswGraph::distance_between(std::span<const float> a, std::span<const float> b) const {
  return ombreldb::distance(metric_, a, b);
}

std::optional<NodeId> HnswGraph::entry_point() const {
  std::shared_lock lock(entry_lock_);
  return entry_point_;
}

std::size_t HnswGraph::layer_count() const {
  std::shared_lock lock(layers_lock_);
  return layers_.size();
}

std::size_t HnswGraph::slot_count(std::size_t layer) const {
  std::shared_lock lock(layers_lock_);
  return layer < layers_.size() ? layers_[layer].size() : 0;
}

std::size_t HnswGraph::dimension() const {
  std::shared_lock lock(vectors_lock_);
  return vectors_.empty() ? 0 : vectors_.front().size();
}

std::vector<float> HnswGraph::vector_of(NodeId node) const {
  std::shared_lock lock(vectors_lock_);
  return node < vectors_.size() ? vectors_[node] : std::vector<float>{};
}

std::vector<NodeId> HnswGraph::get_neighbours(std::size_t layer, NodeId node) const {
  std::shared_lock layers(layers_lock_);
  if (layer >= layers_.size() || node >= layers_[layer].size()) return {};
  const NeighbourList& slot = layers_[layer][node];
  std::shared_lock list(slot.lock);
  return slot.ids;
}

void HnswGraph::set_neighbours(std::size_t layer, NodeId node, std::vector<NodeId> list) {
  std::shared_lock layers(layers_lock_);
  if (layer >= layers_.size() || node >= layers_[layer].size()) return;
  NeighbourList& slot = layers_[layer][node];
  std::unique_lock lock(slot.lock);
  slot.ids = std::move(list);
}

std::uint64_t HnswGraph::draw_level() {
  std::uint64_t state = rng_state_.load(std::memory_order_relaxed);
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  rng_state_.store(state, std::memory_order_relaxed);
  const double u = static_cast<double>(state) * 0x1p-64;
  const double level = std::floor(-std::log(u) * level_factor_);
  if (!(level > 0.0)) return 0;  // also a NaN from a degenerate level factor
  if (level >= static_cast<double>(kMaxLevel)) return kMaxLevel;
  return static_cast<std::uint64_t>(level);
}

NodeId HnswGraph::insert(std::vector<float> vector) {
  NodeId id;
  std::span<const float> query;
  {
    std::unique_lock lock(vectors_lock_);
    id = vectors_.size();
    vectors_.push_back(std::move(vector));
    // The element's buffer stays put when the outer list grows, and inserts are serialised by the owner.
    query = vectors_.back();
  }
  const std::uint64_t level = draw_level();
  {
    std::unique_lock lock(layers_lock_);
    while (layers_.size() <= level) layers_.emplace_back(id + 1);
    for (Layer& layer : layers_) {
      if (layer.size() < id + 1) layer.resize(id + 1);
    }
  }

  std::optional<NodeId> entry = entry_point();
  if (!entry) {
    std::unique_lock lock(entry_lock_);
    entry_point_ = id;
  } else {
    NodeId ep = *entry;
    const std::uint64_t top = max_layer_.load(std::memory_order_acquire);
    for (std::uint64_t l = top; l > level; --l) ep = greedy_closest(query, ep, l);
    for (std::uint64_t l = level + 1; l-- > 0;) {
      const NodeId start[1] = {ep};
      std::vector<NodeDistance> found = search_layer(query, start, ef_construction_, l);
      const std::size_t m_max = max_neighbours(l);
      std::vector<NodeId> selected = select_neighbours(found, m_max);
      set_neighbours(l, id, selected);
      for (NodeId s : selected) add_back_link(l, s, id, m_max);
      if (!found.empty()) ep = found.front().node;
    }
  }

  if (level > max_layer_.load(std::memory_order_acquire)) {
    max_layer_.store(level, std::memory_order_release);
    std::unique_lock lock(entry_lock_);
    entry_point_ = id;
  }
  node_count_.fetch_add(1, std::memory_order_acq_rel);
  return id;
}

std::vector<NodeDistance> HnswGraph::search_layer(std::span<const float> query, std::span<const NodeId> entries,
                                                  std::size_t ef, std::size_t layer) const {
  std::shared_lock vectors_lock(vectors_lock_);
  const std::size_t count = vectors_.size();
  VisitedSet& visited = VisitedSet::for_this_thread(count);
  NodeHeap<NearestOnTop> candidates;
  NodeHeap<FarthestOnTop> results;
  thread_local std::vector<NodeId> neighbours;

  for (NodeId e : entries) {
    if (e >= count) continue;
    const NodeDistance entry{e, distance_between(query, vectors_[e])};
    candidates.push(entry);
    results.push(entry);
    visited.insert(e);
  }

  while (!candidates.empty()) {
    const NodeDistance c = candidates.pop();
    const float farthest = results.empty() ? kLargestFinite : results.top().distance;
    if (c.distance > farthest && results.size() >= ef) break;
    {
      std::shared_lock layers_lock(layers_lock_);
      neighbours.clear();
      if (layer < layers_.size() && c.node < layers_[layer].size()) {
        const NeighbourList& slot = layers_[layer][c.node];
        std::shared_lock list(slot.lock);
        neighbours.assign(slot.ids.begin(), slot.ids.end());
      }
    }
    for (NodeId n : neighbours) {
      if (n >= count || !visited.insert(n)) continue;
      const float d = distance_between(query, vectors_[n]);
      const float f = results.empty() ? kLargestFinite : results.top().distance;
      if (d < f || results.size() < ef) {
        candidates.push({n, d});
        results.push({n, d});
        if (results.size() > ef) results.pop();
      }
    }
  }

  std::vector<NodeDistance> out(results.size());
  for (std::size_t i = out.size(); i-- > 0;) out[i] = results.pop();
  return out;
}

NodeId HnswGraph::greedy_closest(std::span<const float> query, NodeId entry, std::size_t layer) const {
  std::shared_lock vectors_lock(vectors_lock_);
  const std::size_t count = vectors_.size();
  if (entry >= count) return entry;
  NodeId current = entry;
  float current_distance = distance_between(query, vectors_[entry]);
  for (bool changed = true; changed;) {
    changed = false;
    const std::vector<NodeId> neighbours = get_neighbours(layer, current);
    for (NodeId n : neighbours) {
      if (n >= count) continue;
      const float d = distance_between(query, vectors_[n]);
      if (d < current_distance) {
        current = n;
        current_distance = d;
        changed = true;
      }
    }
  }
  return current;
}

std::vector<NodeId> HnswGraph::select_neighbours(const std::vector<NodeDistance>& candidates,
                                                 std::size_t m_max) const {
  std::vector<NodeId> selected;
  if (candidates.size() <= m_max) {
    selected.reserve(candidates.size());
    for (const NodeDistance& c : candidates) selected.push_back(c.node);
    return selected;
  }
  selected.reserve(m_max);
  std::vector<char> taken(candidates.size(), 0);
  std::vector<std::vector<float>> accepted_vectors;
  accepted_vectors.reserve(m_max);
  for (std::size_t i = 0; i < candidates.size() && selected.size() < m_max; ++i) {
    const NodeDistance& c = candidates[i];
    std::vector<float> vector = vector_of(c.node);
    bool keep = true;
    for (const std::vector<float>& other : accepted_vectors) {
      // A comparison involving NaN fails, so the candidate is rejected.
      if (!(distance_between(vector, other) >= selection_factor_ * c.distance)) {
        keep = false;
        break;
      }
    }
    if (keep) {
      selected.push_back(c.node);
      accepted_vectors.push_back(std::move(vector));
      taken[i] = 1;
    }
  }
  for (std::size_t i = 0; i < candidates.size() && selected.size() < m_max; ++i) {
    if (!taken[i]) selected.push_back(candidates[i].node);
  }
  return selected;
}

void HnswGraph::add_back_link(std::size_t layer, NodeId owner, NodeId node, std::size_t m_max) {
  const std::vector<float> owner_vector = vector_of(owner);
  std::vector<NodeId> list = get_neighbours(layer, owner);
  if (list.size() < m_max) {
    list.push_back(node);
    set_neighbours(layer, owner, std::move(list));
    return;
  }
  list.push_back(node);
  std::vector<NodeDistance> ranked;
  ranked.reserve(list.size());
  {
    std::shared_lock lock(vectors_lock_);
    for (NodeId c : list) {
      const float d = c < vectors_.size() ? distance_between(owner_vector, vectors_[c])
                                          : std::numeric_limits<float>::quiet_NaN();
      ranked.push_back({c, d});
    }
  }
  // Stable: on equal distances an old neighbour stays ahead of the new node.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const NodeDistance& a, const NodeDistance& b) { return closer_for_sort(a.distance, b.distance); });
  list.clear();
  for (std::size_t i = 0; i < m_max && i < ranked.size(); ++i) list.push_back(ranked[i].node);
  set_neighbours(layer, owner, std::move(list));
}

std::vector<NodeDistance> HnswGraph::search(std::span<const float> query, std::size_t k, std::size_t ef) const {
  const std::optional<NodeId> entry = entry_point();
  if (!entry || k == 0) return {};
  NodeId ep = *entry;
  for (std::uint64_t l = max_layer_.load(std::memory_order_acquire); l >= 1; --l) ep = greedy_closest(query, ep, l);
  const NodeId start[1] = {ep};
  std::vector<NodeDistance> found = search_layer(query, start, ef, 0);
  if (found.size() > k) found.resize(k);
  return found;
}

}  // namespace ombreldb
