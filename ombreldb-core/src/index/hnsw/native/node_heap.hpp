#pragma once
// Binary heaps of (node, distance) with the graph's tie rules. Hand-written so that NaN distances, which break
// a strict weak order, can never make a library algorithm misbehave: a comparison involving NaN counts as equal
// distances and the node id decides.

#include <cstddef>
#include <vector>

#include "index/hnsw/native/graph.hpp"

namespace ombreldb {

// a is nearer than b: smaller distance, or on equal (or incomparable) distances the smaller node id.
inline bool nearer(const NodeDistance& a, const NodeDistance& b) {
  if (a.distance < b.distance) return true;
  if (a.distance > b.distance) return false;
  return a.node < b.node;
}

struct NearestOnTop {
  static bool above(const NodeDistance& a, const NodeDistance& b) { return nearer(a, b); }
};
// Farthest on top; on equal distances the larger node id.
struct FarthestOnTop {
  static bool above(const NodeDistance& a, const NodeDistance& b) { return nearer(b, a); }
};

template <typename Order>
class NodeHeap {
 public:
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const NodeDistance& top() const { return items_.front(); }
  void clear() { items_.clear(); }

  void push(NodeDistance item) {
    items_.push_back(item);
    std::size_t i = items_.size() - 1;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!Order::above(items_[i], items_[parent])) break;
      std::swap(items_[i], items_[parent]);
      i = parent;
    }
  }

  NodeDistance pop() {
    const NodeDistance out = items_.front();
    items_.front() = items_.back();
    items_.pop_back();
    const std::size_t n = items_.size();
    std::size_t i = 0;
    for (;;) {
      const std::size_t left = 2 * i + 1;
      if (left >= n) break;
      std::size_t best = left;
      if (left + 1 < n && Order::above(items_[left + 1], items_[left])) best = left + 1;
      if (!Order::above(items_[best], items_[i])) break;
      std::swap(items_[i], items_[best]);
      i = best;
    }
    return out;
  }

 private:
  std::vector<NodeDistance> items_;
};

}  // namespace ombreldb
