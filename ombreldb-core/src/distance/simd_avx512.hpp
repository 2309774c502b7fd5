#pragma once
// The float kernels for vectors of 16 elements or more, in 4-lane operations over 32-element blocks; shorter
// vectors are handed to simd_explicit.

#include <cstddef>

#include "distance/simd_explicit.hpp"

namespace ombreldb::simd_avx512 {

float squared_euclidean(const float* a, const float* b, std::size_t n);
float dot_product(const float* a, const float* b, std::size_t n);
// out[k] = dot_product(q, vectors[k], n) for k below count, to the bit.
void dot_products(const float* q, const float* const* vectors, std::size_t count, std::size_t n, float* out);
simd_explicit::CosineSums cosine_sums(const float* a, const float* b, std::size_t n);

}  // namespace ombreldb::simd_avx512
