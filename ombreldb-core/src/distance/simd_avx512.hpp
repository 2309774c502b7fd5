#pragma once
// The float kernels for vectors of 16 elements or more, in 4-lane operations over 32-element blocks; shorter
// vectors are handed to simd_explicit.

#include <cstddef>

#include "distance/simd_explicit.hpp"

namespace ombreldb::simd_avx512 {

float squared_euclidean(const float* a, const float* b, std::size_t n);
float dot_product(const float* a, const float* b, std::size_t n);
simd_explicit::CosineSums cosine_sums(const float* a, const float* b, std::size_t n);

}  // namespace ombreldb::simd_avx512
