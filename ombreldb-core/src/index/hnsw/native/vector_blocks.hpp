#pragma once
// The graph's own copy of its vectors: equal-length vectors in fixed blocks of contiguous memory. A node's vector
// is found by arithmetic, without a pointer load per node, and blocks never move, so a vector's address stays
// valid while the list grows. Blocks are 2 MiB-aligned multiples of 2 MiB and offered to the kernel for huge
// pages: searches touch vectors at random, and small pages would cost a TLB miss on most of them.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace ombreldb {

class VectorBlocks {
 public:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  // Room in the block table for `capacity` vectors without reallocating it (once the dimension is known).
  void reserve(std::size_t capacity) { reserved_ = capacity; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Length of every vector; 0 while empty.
  std::size_t dimension() const { return dimension_; }

  std::span<const float> operator[](std::size_t i) const { return {data(i), dimension_}; }
  const float* data(std::size_t i) const {
    return blocks_[i >> shift_].get() + (i & (per_block_ - 1)) * dimension_;
  }

  // Appends room for up to `count` vectors (at least one, at most what the current block still holds), contiguous
  // in memory, and returns it with the number appended.
  std::pair<float*, std::size_t> append_run(std::size_t dimension, std::size_t count) {
    float* first = append(dimension);
    std::size_t taken = 1;
    while (taken < count && (size_ & (per_block_ - 1)) != 0) {
      ++size_;
      ++taken;
    }
    return {first, taken};
  }

  // Appends room for one vector of the list's dimension (fixing it at the first append) and returns it.
  float* append(std::size_t dimension) {
    if (size_ == 0) start(dimension);
    if ((size_ & (per_block_ - 1)) == 0) blocks_.push_back(allocate_block());
    float* out = blocks_.back().get() + (size_ & (per_block_ - 1)) * dimension_;
    ++size_;
    return out;
  }

 private:
  struct Free {
    void operator()(float* p) const { std::free(p); }
  };
  using Block = std::unique_ptr<float[], Free>;

  // Vectors per block: the power of two that makes a block an exact multiple of the huge page (2 MiB times the
  // odd part of a vector's size), so no page of a full block is left partly unused.
  void start(std::size_t dimension) {
    dimension_ = dimension;
    const std::size_t bytes = (dimension_ == 0 ? 1 : dimension_) * sizeof(float);
    const std::size_t two_power = bytes & (~bytes + 1);  // largest power of two dividing `bytes`
    per_block_ = two_power >= kHugePage ? 1 : kHugePage / two_power;
    shift_ = 0;
    while ((std::size_t{1} << shift_) < per_block_) ++shift_;
    blocks_.reserve(reserved_ / per_block_ + 1);
  }

  Block allocate_block() const {
    const std::size_t bytes = per_block_ * (dimension_ == 0 ? 1 : dimension_) * sizeof(float);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return Block(static_cast<float*>(p));
  }

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  std::size_t dimension_ = 0;
  std::size_t per_block_ = 1;
  std::size_t shift_ = 0;
  std::size_t reserved_ = 0;
};

}  // namespace ombreldb
