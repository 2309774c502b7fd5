/*
 * Computes the float sums for vectors of fewer than 16 elements and the binarised counts for
 * vectors of whatever length. The float kernels take one block of 8 when there is one and add the
 * rest singly, an order that fixes the rounding of the result. The counting kernels turn elements
 * into 0 or 1, add them up in four integer lanes and finish the tail with scalar code.
 */
#include "distance/simd_explicit.hpp"

#include <emmintrin.h>

#include "distance/lanes.hpp"

namespace ombreldb::simd_explicit {

// With n = 11, elements 0–7 go through the lanes and 8, 9 and 10 are added in turn. At most one
// block is taken, so n of 16 or more would be summed in a different order from the long kernel's.
float squared_euclidean_short(const float* a, const float* b, std::size_t n) {
  float sum = 0.0f;
  std::size_t i = 0;
  if (n >= 8) {
    sum += lanes::horizontal_sum(_mm_add_ps(lanes::squared_difference(a, b), lanes::squared_difference(a + 4, b + 4)));
    i = 8;
  }
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

float dot_product_short(const float* a, const float* b, std::size_t n) {
  float sum = 0.0f;
  std::size_t i = 0;
  if (n >= 8) {
    sum += lanes::horizontal_sum(_mm_add_ps(lanes::product(a, b), lanes::product(a + 4, b + 4)));
    i = 8;
  }
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Gathers the three sums in one pass, each with the same steps as dot_product_short.
CosineSums cosine_sums_short(const float* a, const float* b, std::size_t n) {
  CosineSums s{0.0f, 0.0f, 0.0f};
  std::size_t i = 0;
  if (n >= 8) {
    s.dot += lanes::horizontal_sum(_mm_add_ps(lanes::product(a, b), lanes::product(a + 4, b + 4)));
    s.norm_a += lanes::horizontal_sum(_mm_add_ps(lanes::square(a), lanes::square(a + 4)));
    s.norm_b += lanes::horizontal_sum(_mm_add_ps(lanes::square(b), lanes::square(b + 4)));
    i = 8;
  }
  for (; i < n; ++i) {
    s.dot += a[i] * b[i];
    s.norm_a += a[i] * a[i];
    s.norm_b += b[i] * b[i];
  }
  return s;
}

namespace {

// 1 in every lane whose element is above 0.5 (NaN compares false), else 0.
inline __m128i binarised(const float* p) {
  const __m128 mask = _mm_cmpgt_ps(_mm_loadu_ps(p), _mm_set1_ps(0.5f));
  // The comparison fills a true lane with ones; shifting right by 31 leaves exactly 1, so lanes
  // can be added as counts.
  return _mm_srli_epi32(_mm_castps_si128(mask), 31);
}

inline std::uint64_t lane_total(__m128i v) {
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  // The first term is widened to 64 bits, so adding the four lanes cannot wrap at 32.
  return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// Scalar twin of binarised for the tail; both must keep the same strict threshold, or a position's
// result would depend on where it falls.
inline bool bit(float x) { return x > 0.5f; }

}  // namespace

// For (1, 0, 0.5, 0.9, 1) and (1, 1, 0, 0, 0) the lanes find two differences, at positions 1 and
// 3, and the tail adds a third.
std::uint64_t count_differing(const float* a, const float* b, std::size_t n) {
  __m128i counts = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) counts = _mm_add_epi32(counts, _mm_xor_si128(binarised(a + i), binarised(b + i)));
  std::uint64_t total = lane_total(counts);
  for (; i < n; ++i) total += bit(a[i]) != bit(b[i]) ? 1 : 0;
  return total;
}

// For the same two vectors the intersection is 1 and the union 4, a similarity of 0.25.
JaccardCounts count_jaccard(const float* a, const float* b, std::size_t n) {
  __m128i both = _mm_setzero_si128();
  __m128i either = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i x = binarised(a + i);
    const __m128i y = binarised(b + i);
    both = _mm_add_epi32(both, _mm_and_si128(x, y));
    either = _mm_add_epi32(either, _mm_or_si128(x, y));
  }
  JaccardCounts c{lane_total(both), lane_total(either)};
  for (; i < n; ++i) {
    c.intersection += bit(a[i]) && bit(b[i]) ? 1 : 0;
    c.union_count += bit(a[i]) || bit(b[i]) ? 1 : 0;
  }
  return c;
}

}  // namespace ombreldb::simd_explicit
