#pragma once
// The visited set of one layer search: a table indexed by node id (node ids are dense, so the id is its own
// hash and there are no collisions) whose entries carry the number of the search that marked them. Starting a
// search bumps that number instead of clearing the table; it is 16 bits wide, so that the table stays small in
// cache, and the table is wiped only when the number wraps. One table per thread, reused.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "index/hnsw/native/graph.hpp"

namespace ombreldb {

class VisitedSet {
 public:
  // This thread's set, emptied and sized for node ids below `node_count`.
  static VisitedSet& for_this_thread(std::size_t node_count) {
    thread_local VisitedSet set;
    set.begin(node_count);
    return set;
  }

  // True when `node` was not in the set yet.
  bool insert(NodeId node) {
    if (node >= marks_.size()) marks_.resize(node + 1, 0);
    if (marks_[node] == epoch_) return false;
    marks_[node] = epoch_;
    return true;
  }

 private:
  void begin(std::size_t node_count) {
    if (marks_.size() < node_count) marks_.resize(node_count, 0);
    if (++epoch_ == 0) {
      std::fill(marks_.begin(), marks_.end(), 0);
      epoch_ = 1;
    }
  }

  std::vector<std::uint16_t> marks_;
  std::uint16_t epoch_ = 0;
};

}  // namespace ombreldb
