#pragma once
// Distance kernels over float vectors of equal length, and the two per-metric entry points built on them.
//
// Summation order of the float kernels (binding, so every build gives the same bits):
//  - 16 elements or more: whole 32-element blocks go into eight 4-lane partial sums (element 32·b + 4·p + j into
//    lane j of partial p); the partials are combined pairwise ((p0+p1)+(p2+p3)) + ((p4+p5)+(p6+p7)) and the lanes
//    as (l0+l2)+(l1+l3). Then each remaining block of 8 is summed as (x0..3 + x4..7) lane-wise, lanes combined the
//    same way, and added to the total; the last 0–7 elements are added one at a time.
//  - fewer than 16: a first block of 8 (when there are 8) summed as above, then the rest one at a time.
// A length mismatch is a broken invariant ("Vector dimensions must match").

#include <span>

#include "ombreldb/config.hpp"

namespace ombreldb {

using FloatSpan = std::span<const float>;

// Σ (aᵢ − bᵢ)².
float squared_euclidean(FloatSpan a, FloatSpan b);
// Σ aᵢ·bᵢ.
float dot_product(FloatSpan a, FloatSpan b);
// out[k] = dot_product(q, {vectors[k], q.size()}) for every k, to the bit, computed several at a time so that
// each element of q is loaded once for several vectors.
void dot_products(FloatSpan q, std::span<const float* const> vectors, float* out);
// dot / (√‖a‖² · √‖b‖²), or 0 when either squared norm is exactly 0.
float cosine_similarity(FloatSpan a, FloatSpan b);
// Positions whose elements differ after binarising at > 0.5.
float hamming_distance(FloatSpan a, FloatSpan b);
// |a ∧ b| / |a ∨ b| after binarising at > 0.5, or 1 when the union is empty.
float jaccard_similarity(FloatSpan a, FloatSpan b);

// The metric's own measure: a similarity for Cosine, DotProduct and Jaccard, a distance for Euclidean and Hamming.
float score(DistanceMetric metric, FloatSpan a, FloatSpan b);
// A distance under every metric: smaller is closer.
float distance(DistanceMetric metric, FloatSpan a, FloatSpan b);

// Whether a metric's score is better when higher.
constexpr bool higher_score_is_better(DistanceMetric metric) {
  return metric == DistanceMetric::Cosine || metric == DistanceMetric::DotProduct ||
         metric == DistanceMetric::Jaccard;
}

}  // namespace ombreldb
