#include "index/hnsw/native/graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "distance/distance.hpp"
#include "distance/invariant.hpp"
#include "index/hnsw/native/node_heap.hpp"
#include "index/hnsw/native/visited_set.hpp"

namespace ombreldb {

namespace {

constexpr float kLargestFinite = std::numeric_limits<float>::max();
// The layer search scores a candidate's unvisited neighbours this many at a time, and asks for the next group's
// vectors while it scores one, this many cache lines of each: enough for the kernel to run into data already on
// its way (the hardware prefetcher takes over from there), few enough not to crowd out the other requests.
constexpr std::size_t kGroup = 4;
constexpr std::size_t kPrefetchLines = 8;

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

float HnswGraph::self_product(std::span<const float> v) const {
  return metric_ == DistanceMetric::Cosine ? std::sqrt(dot_product(v, v)) : 0.0f;
}

float HnswGraph::pair_distance(std::span<const float> a, float a_norm, std::span<const float> b, float b_norm) const {
  if (metric_ != DistanceMetric::Cosine) return ombreldb::distance(metric_, a, b);
  return distance_from_dot(dot_product(a, b), a_norm, b_norm);
}

float HnswGraph::distance_from_dot(float dot, float a_norm, float b_norm) const {
  if (metric_ == DistanceMetric::DotProduct) return -dot;
  // √x is 0 exactly when x is 0, so this is the kernel's zero-norm rule.
  if (a_norm == 0.0f || b_norm == 0.0f) return 1.0f;
  return 1.0f - dot / (a_norm * b_norm);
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
  return vectors_.dimension();
}

std::vector<float> HnswGraph::vector_of(NodeId node) const {
  std::shared_lock lock(vectors_lock_);
  if (node >= vectors_.size()) return {};
  const std::span<const float> v = vectors_[node];
  return {v.begin(), v.end()};
}

std::span<const float> HnswGraph::stored_vector(NodeId node) const {
  std::shared_lock lock(vectors_lock_);
  return vectors_[node];
}

bool HnswGraph::copy_links(std::size_t layer, NodeId node, std::vector<Link>& out) const {
  std::shared_lock layers(layers_lock_);
  out.clear();
  if (layer >= layers_.size() || node >= layers_[layer].size()) return true;
  const NeighbourList& slot = layers_[layer][node];
  std::shared_lock list(slot.lock);
  out.assign(slot.links.begin(), slot.links.end());
  return slot.distances_known;
}

std::vector<NodeId> HnswGraph::get_neighbours(std::size_t layer, NodeId node) const {
  std::vector<Link> links;
  copy_links(layer, node, links);
  std::vector<NodeId> ids;
  ids.reserve(links.size());
  for (const Link& l : links) ids.push_back(l.node);
  return ids;
}

std::vector<float> HnswGraph::kept_distances(std::size_t layer, NodeId node) const {
  std::vector<Link> links;
  if (!copy_links(layer, node, links)) return {};
  std::vector<float> out;
  for (const Link& l : links) out.push_back(l.distance);
  return out;
}

void HnswGraph::set_links(std::size_t layer, NodeId node, std::vector<Link> links, bool distances_known) {
  std::shared_lock layers(layers_lock_);
  if (layer >= layers_.size() || node >= layers_[layer].size()) return;
  NeighbourList& slot = layers_[layer][node];
  std::unique_lock lock(slot.lock);
  slot.links = std::move(links);
  slot.distances_known = distances_known;
}

void HnswGraph::set_neighbours(std::size_t layer, NodeId node, const std::vector<NodeId>& list) {
  std::vector<Link> links;
  links.reserve(list.size());
  for (NodeId id : list) links.push_back({static_cast<std::uint32_t>(id), 0.0f});
  set_links(layer, node, std::move(links), false);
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
  const float own_self = self_product(vector);
  {
    std::unique_lock lock(vectors_lock_);
    id = vectors_.size();
    if (id > 0 && vector.size() != vectors_.dimension()) {
      broken_invariant("Vector dimensions must match: " + std::to_string(vector.size()) +
                       " != " + std::to_string(vectors_.dimension()));
    }
    float* slot = vectors_.append(vector.size());
    std::copy(vector.begin(), vector.end(), slot);
    self_products_.push_back(own_self);
    // The element's buffer stays put when the outer list grows, and inserts are serialised by the owner.
    query = vectors_[id];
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
      const std::vector<std::size_t> selected = select_positions(found, m_max);
      std::vector<Link> links;
      links.reserve(selected.size());
      for (std::size_t p : selected) links.push_back({static_cast<std::uint32_t>(found[p].node), found[p].distance});
      set_links(l, id, links, true);
      for (const Link& s : links) add_back_link(l, s.node, id, s.distance, m_max);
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

void HnswGraph::prefetch_vector(NodeId node, std::size_t lines) const {
  const char* p = reinterpret_cast<const char*>(vectors_.data(node));
  const std::size_t bytes = vectors_.dimension() * sizeof(float);
  for (std::size_t off = 0; off < bytes && lines > 0; off += 64, --lines) __builtin_prefetch(p + off);
}

// The layer search and the greedy walk read the lists and vectors in place, without locks and copies: the owner
// never runs an insert beside a search (the index holds its graph lock exclusively to insert, shared to search),
// and an insert's own searches are the only readers while it runs.
std::vector<NodeDistance> HnswGraph::search_layer(std::span<const float> query, std::span<const NodeId> entries,
                                                  std::size_t ef, std::size_t layer) const {
  const float q_self = self_product(query);
  const std::size_t count = vectors_.size();
  VisitedSet& visited = VisitedSet::for_this_thread(count);
  thread_local NodeHeap<NearestOnTop> candidates;
  thread_local NodeHeap<FarthestOnTop> results;
  thread_local std::vector<NodeId> fresh;
  candidates.clear();
  results.clear();
  const NeighbourList* slots = layer < layers_.size() ? layers_[layer].data() : nullptr;
  const std::size_t slot_count = layer < layers_.size() ? layers_[layer].size() : 0;
  const bool by_dot = metric_ == DistanceMetric::Cosine || metric_ == DistanceMetric::DotProduct;

  for (NodeId e : entries) {
    if (e >= count) continue;
    const NodeDistance entry{e, pair_distance(query, q_self, vectors_[e], self_products_[e])};
    candidates.push(entry);
    results.push(entry);
    visited.insert(e);
  }

  while (!candidates.empty()) {
    const NodeDistance c = candidates.pop();
    const float farthest = results.empty() ? kLargestFinite : results.top().distance;
    if (c.distance > farthest && results.size() >= ef) break;
    if (c.node >= slot_count) continue;
    const NeighbourList& slot = slots[c.node];
    const Link* links = slot.links.data();
    const std::size_t n_links = slot.links.size();
    // One pass over the list marks the unvisited neighbours and starts loading their vectors; a second scores
    // them in list order, which is the order of the one-at-a-time walk: marks only decide which are skipped.
    fresh.clear();
    for (std::size_t i = 0; i < n_links; ++i) {
      const NodeId n = links[i].node;
      if (n >= count || !visited.insert(n)) continue;
      if (fresh.size() < kGroup) prefetch_vector(n, kPrefetchLines);
      __builtin_prefetch(&self_products_[n]);
      fresh.push_back(n);
    }
    // Scored a group at a time: a distance does not depend on the heaps, so computing a group's before placing
    // them one by one changes nothing, and under the dot-product metrics one pass over the query serves the
    // whole group.
    for (std::size_t g = 0; g < fresh.size(); g += kGroup) {
      const std::size_t size = std::min(kGroup, fresh.size() - g);
      for (std::size_t j = g + kGroup; j < std::min(g + 2 * kGroup, fresh.size()); ++j) {
        prefetch_vector(fresh[j], kPrefetchLines);
      }
      float d[kGroup];
      if (by_dot) {
        const float* group[kGroup];
        for (std::size_t j = 0; j < size; ++j) group[j] = vectors_.data(fresh[g + j]);
        dot_products(query, {group, size}, d);
        for (std::size_t j = 0; j < size; ++j) d[j] = distance_from_dot(d[j], q_self, self_products_[fresh[g + j]]);
      } else {
        for (std::size_t j = 0; j < size; ++j) {
          d[j] = pair_distance(query, q_self, vectors_[fresh[g + j]], self_products_[fresh[g + j]]);
        }
      }
      for (std::size_t j = 0; j < size; ++j) {
        const NodeId n = fresh[g + j];
        const float f = results.empty() ? kLargestFinite : results.top().distance;
        if (d[j] < f || results.size() < ef) {
          candidates.push({n, d[j]});
          results.push({n, d[j]});
          if (results.size() > ef) results.pop();
        }
      }
    }
    // The nearest candidate now is the next one expanded: start loading its list.
    if (!candidates.empty() && candidates.top().node < slot_count) {
      const std::vector<Link>& next = slots[candidates.top().node].links;
      if (!next.empty()) {
        __builtin_prefetch(next.data());
        __builtin_prefetch(reinterpret_cast<const char*>(next.data()) + 64);
      }
    }
  }

  std::vector<NodeDistance> out(results.size());
  for (std::size_t i = out.size(); i-- > 0;) out[i] = results.pop();
  return out;
}

NodeId HnswGraph::greedy_closest(std::span<const float> query, NodeId entry, std::size_t layer) const {
  const float q_self = self_product(query);
  const std::size_t count = vectors_.size();
  if (entry >= count) return entry;
  const NeighbourList* slots = layer < layers_.size() ? layers_[layer].data() : nullptr;
  const std::size_t slot_count = layer < layers_.size() ? layers_[layer].size() : 0;
  NodeId current = entry;
  float current_distance = pair_distance(query, q_self, vectors_[entry], self_products_[entry]);
  for (bool changed = true; changed;) {
    changed = false;
    if (current >= slot_count) break;
    const std::vector<Link>& links = slots[current].links;
    for (std::size_t i = 0; i < links.size(); ++i) {
      const NodeId n = links[i].node;
      if (i + 1 < links.size() && links[i + 1].node < count) prefetch_vector(links[i + 1].node, kPrefetchLines);
      if (n >= count) continue;
      const float d = pair_distance(query, q_self, vectors_[n], self_products_[n]);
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
  std::vector<NodeId> ids;
  for (std::size_t p : select_positions(candidates, m_max)) ids.push_back(candidates[p].node);
  return ids;
}

std::vector<std::size_t> HnswGraph::select_positions(const std::vector<NodeDistance>& candidates,
                                                     std::size_t m_max) const {
  std::vector<std::size_t> selected;
  if (candidates.size() <= m_max) {
    selected.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) selected.push_back(i);
    return selected;
  }
  selected.reserve(m_max);
  std::vector<char> taken(candidates.size(), 0);
  // Views of the vectors in place: the owner serialises inserts, so no vector moves or changes meanwhile, and
  // each vector's norm is the one computed from it at its insert.
  std::vector<std::span<const float>> accepted_vectors;
  std::vector<float> accepted_selves;
  accepted_vectors.reserve(m_max);
  accepted_selves.reserve(m_max);
  std::shared_lock lock(vectors_lock_);
  for (std::size_t i = 0; i < candidates.size() && selected.size() < m_max; ++i) {
    const NodeDistance& c = candidates[i];
    if (c.node >= vectors_.size()) continue;
    const std::span<const float> vector = vectors_[c.node];
    const float own = self_products_[c.node];
    bool keep = true;
    for (std::size_t s = 0; s < accepted_vectors.size(); ++s) {
      // A comparison involving NaN fails, so the candidate is rejected.
      if (!(pair_distance(vector, own, accepted_vectors[s], accepted_selves[s]) >= selection_factor_ * c.distance)) {
        keep = false;
        break;
      }
    }
    if (keep) {
      selected.push_back(i);
      accepted_vectors.push_back(vector);
      accepted_selves.push_back(own);
      taken[i] = 1;
    }
  }
  for (std::size_t i = 0; i < candidates.size() && selected.size() < m_max; ++i) {
    if (!taken[i]) selected.push_back(i);
  }
  return selected;
}

void HnswGraph::add_back_link(std::size_t layer, NodeId owner, NodeId node, std::size_t m_max) {
  const std::vector<float> a = vector_of(owner);
  const std::vector<float> b = vector_of(node);
  add_back_link(layer, owner, node, pair_distance(a, self_product(a), b, self_product(b)), m_max);
}

void HnswGraph::add_back_link(std::size_t layer, NodeId owner, NodeId node, float distance, std::size_t m_max) {
  std::vector<Link> links;
  bool known = copy_links(layer, owner, links);
  links.reserve(links.size() + 1);  // the list keeps this buffer; growing by doubling would waste half of it
  if (links.size() < m_max) {
    links.push_back({static_cast<std::uint32_t>(node), distance});
    set_links(layer, owner, std::move(links), known);
    return;
  }
  if (!known) {
    const std::vector<float> owner_vector = vector_of(owner);
    const float owner_self = self_product(owner_vector);
    std::shared_lock lock(vectors_lock_);
    for (Link& l : links) {
      l.distance = l.node < vectors_.size()
                       ? pair_distance(owner_vector, owner_self, vectors_[l.node], self_products_[l.node])
                       : std::numeric_limits<float>::quiet_NaN();
    }
  }
  // Stable: on equal distances an old neighbour stays ahead of the new node. A list pruned before is already in
  // order (and a full list only changes by pruning), so the new node is placed after its equals; that is the
  // stable sort's result without sorting.
  const auto closer = [](const Link& x, const Link& y) { return closer_for_sort(x.distance, y.distance); };
  const Link added{static_cast<std::uint32_t>(node), distance};
  if (std::is_sorted(links.begin(), links.end(), closer)) {
    links.insert(std::upper_bound(links.begin(), links.end(), added, closer), added);
  } else {
    links.push_back(added);
    std::stable_sort(links.begin(), links.end(), closer);
  }
  if (links.size() > m_max) links.resize(m_max);
  set_links(layer, owner, std::move(links), true);
}

std::vector<NodeDistance> HnswGraph::search(std::span<const float> query, std::size_t k, std::size_t ef) const {
  // No insert runs beside a search (see the header), so the entry point is read without its lock.
  const std::optional<NodeId> entry = entry_point_;
  if (!entry || k == 0) return {};
  NodeId ep = *entry;
  for (std::uint64_t l = max_layer_.load(std::memory_order_acquire); l >= 1; --l) ep = greedy_closest(query, ep, l);
  const NodeId start[1] = {ep};
  std::vector<NodeDistance> found = search_layer(query, start, ef, 0);
  if (found.size() > k) found.resize(k);
  return found;
}

}  // namespace ombreldb
