#pragma once
// The graph's own copy of its vectors: equal-length vectors in fixed blocks of contiguous memory. A node's vector
// is found by arithmetic, without a pointer load per node, and blocks never move, so a vector's address stays
// valid while the list grows.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace ombreldb {

class VectorBlocks {
 public:
  static constexpr std::size_t kPerBlock = 256;

  // Room in the block table for `capacity` vectors without reallocating it.
  void reserve(std::size_t capacity) { blocks_.reserve((capacity + kPerBlock - 1) / kPerBlock); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Length of every vector; 0 while empty.
  std::size_t dimension() const { return dimension_; }

  std::span<const float> operator[](std::size_t i) const {
    return {blocks_[i / kPerBlock].get() + (i % kPerBlock) * dimension_, dimension_};
  }
  const float* data(std::size_t i) const { return blocks_[i / kPerBlock].get() + (i % kPerBlock) * dimension_; }

  // Appends room for one vector of the list's dimension (fixing it at the first append) and returns it.
  float* append(std::size_t dimension) {
    if (size_ == 0) dimension_ = dimension;
    if (size_ % kPerBlock == 0) {
      blocks_.push_back(std::make_unique_for_overwrite<float[]>(kPerBlock * (dimension_ == 0 ? 1 : dimension_)));
    }
    float* out = blocks_.back().get() + (size_ % kPerBlock) * dimension_;
    ++size_;
    return out;
  }

 private:
  std::vector<std::unique_ptr<float[]>> blocks_;
  std::size_t size_ = 0;
  std::size_t dimension_ = 0;
};

}  // namespace ombreldb
