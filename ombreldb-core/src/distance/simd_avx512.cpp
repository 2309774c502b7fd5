#include "distance/simd_avx512.hpp"

#include <immintrin.h>

#include "distance/lanes.hpp"

namespace ombreldb::simd_avx512 {

namespace {

constexpr std::size_t kBlock = 32;

// The summation order fixes eight 4-lane partials per 32-element block, partial p lane j taking element
// 32·b + 4·p + j. A 16-lane register holds four such partials side by side (an 8-lane one two), and lane-wise
// multiplies and adds give each partial exactly the bits of its 4-lane form; only the number of instructions
// changes. The library is built with contraction off, so no multiply and add is fused.
const bool kWide16 = __builtin_cpu_supports("avx512f");
const bool kWide8 = __builtin_cpu_supports("avx2");

struct Partials {
  __m128 p[8];
};

float finish(const Partials& parts) {
  return lanes::horizontal_sum(lanes::combine_partials(parts.p));
}

__attribute__((target("avx512f"))) void split16(__m512 low, __m512 high, Partials& out) {
  alignas(64) float lanes16[32];
  _mm512_store_ps(lanes16, low);
  _mm512_store_ps(lanes16 + 16, high);
  for (int k = 0; k < 8; ++k) out.p[k] = _mm_load_ps(lanes16 + 4 * k);
}

__attribute__((target("avx2"))) void split8(const __m256 (&v)[4], Partials& out) {
  for (int k = 0; k < 4; ++k) {
    out.p[2 * k] = _mm256_castps256_ps128(v[k]);
    out.p[2 * k + 1] = _mm256_extractf128_ps(v[k], 1);
  }
}

// Whole blocks of `n` into the eight partials; returns the number of elements consumed.
__attribute__((target("avx512f"))) std::size_t dot_blocks16(const float* a, const float* b, std::size_t n,
                                                           Partials& out) {
  __m512 low = _mm512_setzero_ps();
  __m512 high = _mm512_setzero_ps();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    low = _mm512_add_ps(low, _mm512_mul_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i)));
    high = _mm512_add_ps(high, _mm512_mul_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16)));
  }
  split16(low, high, out);
  return i;
}

__attribute__((target("avx512f"))) std::size_t squared_blocks16(const float* a, const float* b, std::size_t n,
                                                               Partials& out) {
  __m512 low = _mm512_setzero_ps();
  __m512 high = _mm512_setzero_ps();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const __m512 d0 = _mm512_sub_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i));
    const __m512 d1 = _mm512_sub_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16));
    low = _mm512_add_ps(low, _mm512_mul_ps(d0, d0));
    high = _mm512_add_ps(high, _mm512_mul_ps(d1, d1));
  }
  split16(low, high, out);
  return i;
}

__attribute__((target("avx512f"))) std::size_t cosine_blocks16(const float* a, const float* b, std::size_t n,
                                                              Partials& dot, Partials& na, Partials& nb) {
  __m512 d[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
  __m512 x2[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
  __m512 y2[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int h = 0; h < 2; ++h) {
      const __m512 x = _mm512_loadu_ps(a + i + 16 * h);
      const __m512 y = _mm512_loadu_ps(b + i + 16 * h);
      d[h] = _mm512_add_ps(d[h], _mm512_mul_ps(x, y));
      x2[h] = _mm512_add_ps(x2[h], _mm512_mul_ps(x, x));
      y2[h] = _mm512_add_ps(y2[h], _mm512_mul_ps(y, y));
    }
  }
  split16(d[0], d[1], dot);
  split16(x2[0], x2[1], na);
  split16(y2[0], y2[1], nb);
  return i;
}

__attribute__((target("avx2"))) std::size_t dot_blocks8(const float* a, const float* b, std::size_t n,
                                                       Partials& out) {
  __m256 v[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm256_add_ps(v[k], _mm256_mul_ps(_mm256_loadu_ps(a + i + 8 * k), _mm256_loadu_ps(b + i + 8 * k)));
    }
  }
  split8(v, out);
  return i;
}

__attribute__((target("avx2"))) std::size_t squared_blocks8(const float* a, const float* b, std::size_t n,
                                                           Partials& out) {
  __m256 v[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int k = 0; k < 4; ++k) {
      const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8 * k), _mm256_loadu_ps(b + i + 8 * k));
      v[k] = _mm256_add_ps(v[k], _mm256_mul_ps(d, d));
    }
  }
  split8(v, out);
  return i;
}

__attribute__((target("avx2"))) std::size_t cosine_blocks8(const float* a, const float* b, std::size_t n,
                                                          Partials& dot, Partials& na, Partials& nb) {
  __m256 d[4], x2[4], y2[4];
  for (int k = 0; k < 4; ++k) d[k] = x2[k] = y2[k] = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int k = 0; k < 4; ++k) {
      const __m256 x = _mm256_loadu_ps(a + i + 8 * k);
      const __m256 y = _mm256_loadu_ps(b + i + 8 * k);
      d[k] = _mm256_add_ps(d[k], _mm256_mul_ps(x, y));
      x2[k] = _mm256_add_ps(x2[k], _mm256_mul_ps(x, x));
      y2[k] = _mm256_add_ps(y2[k], _mm256_mul_ps(y, y));
    }
  }
  split8(d, dot);
  split8(x2, na);
  split8(y2, nb);
  return i;
}

template <typename Lanes>
std::size_t blocks4(const float* a, const float* b, std::size_t n, Lanes term, Partials& out) {
  for (auto& p : out.p) p = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t p = 0; p < 8; ++p) out.p[p] = _mm_add_ps(out.p[p], term(a + i + 4 * p, b + i + 4 * p));
  }
  return i;
}

// Sums `term` over the vector in the fixed order: 32-element blocks into eight partials, then blocks of 8,
// then single elements.
template <typename Lanes, typename Single>
float blocked_sum(const float* a, const float* b, std::size_t n, std::size_t i, const Partials& parts, Lanes term,
                  Single single) {
  float sum = finish(parts);
  for (; i + 8 <= n; i += 8) sum += lanes::horizontal_sum(_mm_add_ps(term(a + i, b + i), term(a + i + 4, b + i + 4)));
  for (; i < n; ++i) sum += single(a[i], b[i]);
  return sum;
}

}  // namespace

float squared_euclidean(const float* a, const float* b, std::size_t n) {
  if (n < 16) return simd_explicit::squared_euclidean_short(a, b, n);
  Partials parts;
  const std::size_t i = kWide16  ? squared_blocks16(a, b, n, parts)
                        : kWide8 ? squared_blocks8(a, b, n, parts)
                                 : blocks4(a, b, n, lanes::squared_difference, parts);
  return blocked_sum(a, b, n, i, parts, lanes::squared_difference, [](float x, float y) {
    const float d = x - y;
    return d * d;
  });
}

float dot_product(const float* a, const float* b, std::size_t n) {
  if (n < 16) return simd_explicit::dot_product_short(a, b, n);
  Partials parts;
  const std::size_t i = kWide16  ? dot_blocks16(a, b, n, parts)
                        : kWide8 ? dot_blocks8(a, b, n, parts)
                                 : blocks4(a, b, n, lanes::product, parts);
  return blocked_sum(a, b, n, i, parts, lanes::product, [](float x, float y) { return x * y; });
}

simd_explicit::CosineSums cosine_sums(const float* a, const float* b, std::size_t n) {
  if (n < 16) return simd_explicit::cosine_sums_short(a, b, n);
  Partials dot, norm_a, norm_b;
  std::size_t i;
  if (kWide16) {
    i = cosine_blocks16(a, b, n, dot, norm_a, norm_b);
  } else if (kWide8) {
    i = cosine_blocks8(a, b, n, dot, norm_a, norm_b);
  } else {
    i = blocks4(a, b, n, lanes::product, dot);
    blocks4(a, a, n, lanes::product, norm_a);
    blocks4(b, b, n, lanes::product, norm_b);
  }
  simd_explicit::CosineSums s{finish(dot), finish(norm_a), finish(norm_b)};
  for (; i + 8 <= n; i += 8) {
    s.dot += lanes::horizontal_sum(_mm_add_ps(lanes::product(a + i, b + i), lanes::product(a + i + 4, b + i + 4)));
    s.norm_a += lanes::horizontal_sum(_mm_add_ps(lanes::square(a + i), lanes::square(a + i + 4)));
    s.norm_b += lanes::horizontal_sum(_mm_add_ps(lanes::square(b + i), lanes::square(b + i + 4)));
  }
  for (; i < n; ++i) {
    s.dot += a[i] * b[i];
    s.norm_a += a[i] * a[i];
    s.norm_b += b[i] * b[i];
  }
  return s;
}

}  // namespace ombreldb::simd_avx512
