#pragma once
// 4-lane building blocks shared by the two kernel modules. Each helper fixes one step of the summation order
// described in distance.hpp; the scalar reference in the tests mirrors them.

#include <xmmintrin.h>

namespace ombreldb::lanes {

// (l0 + l2) + (l1 + l3).
inline float horizontal_sum(__m128 v) {
  const __m128 high = _mm_movehl_ps(v, v);
  const __m128 pairs = _mm_add_ps(v, high);
  const __m128 second = _mm_shuffle_ps(pairs, pairs, 0x55);
  return _mm_cvtss_f32(_mm_add_ss(pairs, second));
}

inline __m128 product(const float* a, const float* b) { return _mm_mul_ps(_mm_loadu_ps(a), _mm_loadu_ps(b)); }

inline __m128 squared_difference(const float* a, const float* b) {
  const __m128 d = _mm_sub_ps(_mm_loadu_ps(a), _mm_loadu_ps(b));
  return _mm_mul_ps(d, d);
}

inline __m128 square(const float* a) {
  const __m128 v = _mm_loadu_ps(a);
  return _mm_mul_ps(v, v);
}

// ((p0+p1)+(p2+p3)) + ((p4+p5)+(p6+p7)).
inline __m128 combine_partials(const __m128 (&p)[8]) {
  const __m128 low = _mm_add_ps(_mm_add_ps(p[0], p[1]), _mm_add_ps(p[2], p[3]));
  const __m128 high = _mm_add_ps(_mm_add_ps(p[4], p[5]), _mm_add_ps(p[6], p[7]));
  return _mm_add_ps(low, high);
}

}  // namespace ombreldb::lanes
