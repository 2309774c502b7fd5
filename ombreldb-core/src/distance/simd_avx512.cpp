#include "distance/simd_avx512.hpp"

#include "distance/lanes.hpp"

namespace ombreldb::simd_avx512 {

namespace {

constexpr std::size_t kBlock = 32;

// Sums `term` over the vector in the fixed order: 32-element blocks into eight partials, then blocks of 8,
// then single elements.
// The eight partials are named one by one so that they live in registers: kept in an array, the compiler keeps
// them on the stack and every addition waits for the store of the one before.
template <typename Lanes, typename Single>
float blocked_sum(const float* a, const float* b, std::size_t n, Lanes term, Single single) {
  __m128 p0 = _mm_setzero_ps(), p1 = p0, p2 = p0, p3 = p0, p4 = p0, p5 = p0, p6 = p0, p7 = p0;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    p0 = _mm_add_ps(p0, term(a + i, b + i));
    p1 = _mm_add_ps(p1, term(a + i + 4, b + i + 4));
    p2 = _mm_add_ps(p2, term(a + i + 8, b + i + 8));
    p3 = _mm_add_ps(p3, term(a + i + 12, b + i + 12));
    p4 = _mm_add_ps(p4, term(a + i + 16, b + i + 16));
    p5 = _mm_add_ps(p5, term(a + i + 20, b + i + 20));
    p6 = _mm_add_ps(p6, term(a + i + 24, b + i + 24));
    p7 = _mm_add_ps(p7, term(a + i + 28, b + i + 28));
  }
  const __m128 partial[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
  float sum = lanes::horizontal_sum(lanes::combine_partials(partial));
  for (; i + 8 <= n; i += 8) sum += lanes::horizontal_sum(_mm_add_ps(term(a + i, b + i), term(a + i + 4, b + i + 4)));
  for (; i < n; ++i) sum += single(a[i], b[i]);
  return sum;
}

}  // namespace

float squared_euclidean(const float* a, const float* b, std::size_t n) {
  if (n < 16) return simd_explicit::squared_euclidean_short(a, b, n);
  return blocked_sum(a, b, n, lanes::squared_difference, [](float x, float y) {
    const float d = x - y;
    return d * d;
  });
}

float dot_product(const float* a, const float* b, std::size_t n) {
  if (n < 16) return simd_explicit::dot_product_short(a, b, n);
  return blocked_sum(a, b, n, lanes::product, [](float x, float y) { return x * y; });
}

namespace {

// dot_product's steps after the whole blocks, from their eight partials.
inline float finish_dot(const float* q, const float* b, std::size_t n, std::size_t whole, const __m128 (&partial)[8]) {
  float sum = lanes::horizontal_sum(lanes::combine_partials(partial));
  std::size_t i = whole;
  for (; i + 8 <= n; i += 8) {
    sum += lanes::horizontal_sum(_mm_add_ps(lanes::product(q + i, b + i), lanes::product(q + i + 4, b + i + 4)));
  }
  for (; i < n; ++i) sum += q[i] * b[i];
  return sum;
}

// Four dot products against one vector `q`, each in exactly dot_product's order. A partial's additions run over
// the blocks in order whichever partials are summed beside it, so the partials are taken two at a time for four
// vectors at once: each load of `q` then serves four products, and sixteen lanes of sums stay in registers.
void dot_products4(const float* q, const float* const* v, std::size_t n, float* out) {
  const std::size_t whole = n / kBlock * kBlock;
  __m128 partial[4][8];
  for (std::size_t pair = 0; pair < 4; ++pair) {
    const std::size_t at = 8 * pair;
    __m128 a0 = _mm_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
    for (std::size_t i = 0; i < whole; i += kBlock) {
      const __m128 x = _mm_loadu_ps(q + i + at);
      const __m128 y = _mm_loadu_ps(q + i + at + 4);
      a0 = _mm_add_ps(a0, _mm_mul_ps(x, _mm_loadu_ps(v[0] + i + at)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(y, _mm_loadu_ps(v[0] + i + at + 4)));
      b0 = _mm_add_ps(b0, _mm_mul_ps(x, _mm_loadu_ps(v[1] + i + at)));
      b1 = _mm_add_ps(b1, _mm_mul_ps(y, _mm_loadu_ps(v[1] + i + at + 4)));
      c0 = _mm_add_ps(c0, _mm_mul_ps(x, _mm_loadu_ps(v[2] + i + at)));
      c1 = _mm_add_ps(c1, _mm_mul_ps(y, _mm_loadu_ps(v[2] + i + at + 4)));
      d0 = _mm_add_ps(d0, _mm_mul_ps(x, _mm_loadu_ps(v[3] + i + at)));
      d1 = _mm_add_ps(d1, _mm_mul_ps(y, _mm_loadu_ps(v[3] + i + at + 4)));
    }
    partial[0][2 * pair] = a0;
    partial[0][2 * pair + 1] = a1;
    partial[1][2 * pair] = b0;
    partial[1][2 * pair + 1] = b1;
    partial[2][2 * pair] = c0;
    partial[2][2 * pair + 1] = c1;
    partial[3][2 * pair] = d0;
    partial[3][2 * pair + 1] = d1;
  }
  for (std::size_t k = 0; k < 4; ++k) out[k] = finish_dot(q, v[k], n, whole, partial[k]);
}

// The same for two vectors, four partials at a time.
void dot_products2(const float* q, const float* const* v, std::size_t n, float* out) {
  const std::size_t whole = n / kBlock * kBlock;
  __m128 partial[2][8];
  for (std::size_t half = 0; half < 2; ++half) {
    const std::size_t at = 16 * half;
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (std::size_t i = 0; i < whole; i += kBlock) {
      const float* x = q + i + at;
      const __m128 x0 = _mm_loadu_ps(x), x1 = _mm_loadu_ps(x + 4), x2 = _mm_loadu_ps(x + 8), x3 = _mm_loadu_ps(x + 12);
      const float* y = v[0] + i + at;
      const float* z = v[1] + i + at;
      a0 = _mm_add_ps(a0, _mm_mul_ps(x0, _mm_loadu_ps(y)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(x1, _mm_loadu_ps(y + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(x2, _mm_loadu_ps(y + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(x3, _mm_loadu_ps(y + 12)));
      b0 = _mm_add_ps(b0, _mm_mul_ps(x0, _mm_loadu_ps(z)));
      b1 = _mm_add_ps(b1, _mm_mul_ps(x1, _mm_loadu_ps(z + 4)));
      b2 = _mm_add_ps(b2, _mm_mul_ps(x2, _mm_loadu_ps(z + 8)));
      b3 = _mm_add_ps(b3, _mm_mul_ps(x3, _mm_loadu_ps(z + 12)));
    }
    partial[0][4 * half] = a0;
    partial[0][4 * half + 1] = a1;
    partial[0][4 * half + 2] = a2;
    partial[0][4 * half + 3] = a3;
    partial[1][4 * half] = b0;
    partial[1][4 * half + 1] = b1;
    partial[1][4 * half + 2] = b2;
    partial[1][4 * half + 3] = b3;
  }
  for (std::size_t k = 0; k < 2; ++k) out[k] = finish_dot(q, v[k], n, whole, partial[k]);
}

}  // namespace

void dot_products(const float* q, const float* const* vectors, std::size_t count, std::size_t n, float* out) {
  std::size_t k = 0;
  if (n >= 16) {
    for (; k + 4 <= count; k += 4) dot_products4(q, vectors + k, n, out + k);
    if (k + 2 <= count) {
      dot_products2(q, vectors + k, n, out + k);
      k += 2;
    }
  }
  for (; k < count; ++k) out[k] = dot_product(q, vectors[k], n);
}

simd_explicit::CosineSums cosine_sums(const float* a, const float* b, std::size_t n) {
  if (n < 16) return simd_explicit::cosine_sums_short(a, b, n);
  __m128 dot[8];
  __m128 norm_a[8];
  __m128 norm_b[8];
  for (std::size_t p = 0; p < 8; ++p) dot[p] = norm_a[p] = norm_b[p] = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    // Unrolled for the reason given at blocked_sum.
#pragma GCC unroll 8
    for (std::size_t p = 0; p < 8; ++p) {
      const __m128 x = _mm_loadu_ps(a + i + 4 * p);
      const __m128 y = _mm_loadu_ps(b + i + 4 * p);
      dot[p] = _mm_add_ps(dot[p], _mm_mul_ps(x, y));
      norm_a[p] = _mm_add_ps(norm_a[p], _mm_mul_ps(x, x));
      norm_b[p] = _mm_add_ps(norm_b[p], _mm_mul_ps(y, y));
    }
  }
  simd_explicit::CosineSums s{lanes::horizontal_sum(lanes::combine_partials(dot)),
                              lanes::horizontal_sum(lanes::combine_partials(norm_a)),
                              lanes::horizontal_sum(lanes::combine_partials(norm_b))};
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
