/*
 * Checks vector lengths, runs the kernels and turns their raw sums and counts into metric values.
 * Float sums come from simd_avx512, binarised counts from simd_explicit. The two entry points that
 * take a metric choose among the same functions and differ in direction: one keeps the metric's
 * own measure, the other flips similarities so that smaller means closer.
 */
#include "distance/distance.hpp"

#include <cmath>
#include <string>

#include "distance/invariant.hpp"
#include "distance/simd_avx512.hpp"
#include "distance/simd_explicit.hpp"

namespace ombreldb {

namespace {

// The kernels receive a single length, taken from a, so a shorter b would be read past its end
// without this check.
inline void require_same_length(FloatSpan a, FloatSpan b) {
  if (a.size() != b.size()) {
    broken_invariant("Vector dimensions must match: " + std::to_string(a.size()) + " != " + std::to_string(b.size()));
  }
}

// The zero test avoids dividing by zero. For (3,4) and (4,3) the sums are 24, 25 and 25, giving 24
// / (5 · 5) = 0.96.
inline float cosine_from(const simd_explicit::CosineSums& s) {
  if (s.norm_a == 0.0f || s.norm_b == 0.0f) return 0.0f;
  return s.dot / (std::sqrt(s.norm_a) * std::sqrt(s.norm_b));
}

}  // namespace

float squared_euclidean(FloatSpan a, FloatSpan b) {
  require_same_length(a, b);
  return simd_avx512::squared_euclidean(a.data(), b.data(), a.size());
}

float dot_product(FloatSpan a, FloatSpan b) {
  require_same_length(a, b);
  return simd_avx512::dot_product(a.data(), b.data(), a.size());
}

// Does no length check: each pointer must reach at least q.size() floats, and out needs room for
// one result per vector.
void dot_products(FloatSpan q, std::span<const float* const> vectors, float* out) {
  simd_avx512::dot_products(q.data(), vectors.data(), vectors.size(), q.size(), out);
}

float cosine_similarity(FloatSpan a, FloatSpan b) {
  require_same_length(a, b);
  return cosine_from(simd_avx512::cosine_sums(a.data(), b.data(), a.size()));
}

float hamming_distance(FloatSpan a, FloatSpan b) {
  require_same_length(a, b);
  return static_cast<float>(simd_explicit::count_differing(a.data(), b.data(), a.size()));
}

float jaccard_similarity(FloatSpan a, FloatSpan b) {
  require_same_length(a, b);
  const auto c = simd_explicit::count_jaccard(a.data(), b.data(), a.size());
  // Two vectors with nothing above the threshold count as identical, which makes their distance 0.
  if (c.union_count == 0) return 1.0f;
  return static_cast<float>(c.intersection) / static_cast<float>(c.union_count);
}

float score(DistanceMetric metric, FloatSpan a, FloatSpan b) {
  switch (metric) {
    case DistanceMetric::Cosine: return cosine_similarity(a, b);
    case DistanceMetric::Euclidean: return std::sqrt(squared_euclidean(a, b));
    case DistanceMetric::DotProduct: return dot_product(a, b);
    case DistanceMetric::Hamming: return hamming_distance(a, b);
    case DistanceMetric::Jaccard: return jaccard_similarity(a, b);
  }
  // Reached only by a value outside the enumerators, which is treated as cosine.
  return cosine_similarity(a, b);
}

float distance(DistanceMetric metric, FloatSpan a, FloatSpan b) {
  switch (metric) {
    case DistanceMetric::Cosine: {
      require_same_length(a, b);
      const auto s = simd_avx512::cosine_sums(a.data(), b.data(), a.size());
      if (s.norm_a == 0.0f || s.norm_b == 0.0f) return 1.0f;
      return 1.0f - cosine_from(s);
    }
    case DistanceMetric::Euclidean: return std::sqrt(squared_euclidean(a, b));
    // Negated so that a larger product sorts as closer: products 5 and 3 become -5 and -3.
    // Distances under this metric can therefore be negative.
    case DistanceMetric::DotProduct: return -dot_product(a, b);
    case DistanceMetric::Hamming: return hamming_distance(a, b);
    case DistanceMetric::Jaccard: return 1.0f - jaccard_similarity(a, b);
  }
  return 1.0f - cosine_similarity(a, b);
}

}  // namespace ombreldb
