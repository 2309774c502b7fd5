#pragma once
// 4-lane kernels for short vectors (fewer than 16 elements) and the binarising Hamming and Jaccard counts.

#include <cstddef>
#include <cstdint>

namespace ombreldb::simd_explicit {

float squared_euclidean_short(const float* a, const float* b, std::size_t n);
float dot_product_short(const float* a, const float* b, std::size_t n);

struct CosineSums {
  float dot;
  float norm_a;
  float norm_b;
};
CosineSums cosine_sums_short(const float* a, const float* b, std::size_t n);

// Positions where exactly one of the binarised elements is 1.
std::uint64_t count_differing(const float* a, const float* b, std::size_t n);

struct JaccardCounts {
  std::uint64_t intersection;
  std::uint64_t union_count;
};
JaccardCounts count_jaccard(const float* a, const float* b, std::size_t n);

}  // namespace ombreldb::simd_explicit
