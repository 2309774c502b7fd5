/*
 * Checks the distance kernels against plain scalar code. Float addition is not associative, so the
 * reference repeats the kernels' order of additions and the results are compared as bit patterns.
 * Other tests avoid rounding with small whole numbers, pin sample values for each metric, or feed
 * in NaN, zero vectors and unequal lengths. Random input comes from fixed seeds, so a failure can
 * be repeated.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "distance/distance.hpp"
#include "distance/invariant.hpp"

namespace ombreldb {
namespace {

// Scalar mirror of the kernels' summation order (see distance.hpp).
float lanes4(const float* v) { return (v[0] + v[2]) + (v[1] + v[3]); }

// Adds term(a[i], b[i]) over all elements in stages chosen by length. With n = 45, one block of 32
// goes into the partial sums, one block of 8 brings i to 40, and the last 5 terms are added
// singly. Changing any grouping changes the rounding and breaks the bit comparisons.
template <typename Term>
float reference_sum(const std::vector<float>& a, const std::vector<float>& b, Term term) {
  const std::size_t n = a.size();
  float sum = 0.0f;
  std::size_t i = 0;
  // Element j is first paired with element j + 4, then the four lanes are folded, so lane 0 holds
  // terms 0 and 4 of the block.
  auto block8 = [&](std::size_t at) {
    float v[4];
    for (int j = 0; j < 4; ++j) v[j] = term(a[at + j], b[at + j]) + term(a[at + 4 + j], b[at + 4 + j]);
    return lanes4(v);
  };
  // For lengths 16 to 31 the loop over 32 does not run and the partial sums stay zero. With n =
  // 20, two blocks of 8 and four single terms make up the sum.
  if (n >= 16) {
    float partial[8][4] = {};
    for (; i + 32 <= n; i += 32) {
      for (int p = 0; p < 8; ++p) {
        // Partial p takes four neighbouring elements of each block; p = 2 and j = 1 is element 9.
        for (int j = 0; j < 4; ++j) partial[p][j] += term(a[i + 4 * p + j], b[i + 4 * p + j]);
      }
    }
    // The eight partials are joined as a balanced tree, lane by lane, before the lanes themselves
    // are folded.
    float combined[4];
    for (int j = 0; j < 4; ++j) {
      combined[j] = ((partial[0][j] + partial[1][j]) + (partial[2][j] + partial[3][j])) +
                    ((partial[4][j] + partial[5][j]) + (partial[6][j] + partial[7][j]));
    }
    sum = lanes4(combined);
    for (; i + 8 <= n; i += 8) sum += block8(i);
  } else if (n >= 8) {
    // Lengths 8 to 15 take one block, leaving at most seven terms for the loop below.
    sum += block8(0);
    i = 8;
  }
  for (; i < n; ++i) sum += term(a[i], b[i]);
  return sum;
}

// Each product is rounded before it is added. Fusing both into one operation, here or in the
// kernels alone, could change the low bits.
float ref_dot(const std::vector<float>& a, const std::vector<float>& b) {
  return reference_sum(a, b, [](float x, float y) { return x * y; });
}
float ref_squared(const std::vector<float>& a, const std::vector<float>& b) {
  return reference_sum(a, b, [](float x, float y) {
    const float d = x - y;
    return d * d;
  });
}
float ref_cosine(const std::vector<float>& a, const std::vector<float>& b) {
  const float dot = ref_dot(a, b);
  const float na = ref_dot(a, a);
  const float nb = ref_dot(b, b);
  // A zero vector has no direction; similarity 0 is returned in place of the NaN that 0 / 0 would
  // give.
  if (na == 0.0f || nb == 0.0f) return 0.0f;
  // The roots are taken one by one, since the root of na * nb would round differently.
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

std::vector<float> random_vector(std::mt19937& rng, std::size_t n) {
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Comparing bit patterns tells 0.0 from -0.0 and lets identical NaNs match; comparing floats with
// == does neither.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(DistanceKernels, FloatKernelsMatchTheScalarReferenceBitForBit) {
  std::mt19937 rng(7);
  std::vector<std::size_t> lengths;
  // Lengths 0 to 33 reach both sides of each switch in the summation, at 8, 16 and 32, with every
  // possible tail of single terms.
  for (std::size_t n = 0; n <= 33; ++n) lengths.push_back(n);
  for (std::size_t n : {40u, 63u, 64u, 65u, 100u, 384u, 1000u, 1536u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    for (int round = 0; round < 20; ++round) {
      const auto a = random_vector(rng, n);
      const auto b = random_vector(rng, n);
      SCOPED_TRACE("length " + std::to_string(n));
      EXPECT_EQ(bits(dot_product(a, b)), bits(ref_dot(a, b)));
      EXPECT_EQ(bits(squared_euclidean(a, b)), bits(ref_squared(a, b)));
      EXPECT_EQ(bits(cosine_similarity(a, b)), bits(ref_cosine(a, b)));
      EXPECT_EQ(bits(distance(DistanceMetric::Cosine, a, b)),
                bits(n == 0 ? 1.0f : 1.0f - ref_cosine(a, b)));
    }
  }
}

TEST(DistanceKernels, DotProductsOfSeveralVectorsAtOnceMatchTheScalarReference) {
  std::mt19937 rng(11);
  for (std::size_t n : {0u, 7u, 15u, 16u, 31u, 32u, 33u, 40u, 63u, 64u, 100u, 384u, 1536u}) {
    const auto q = random_vector(rng, n);
    std::vector<std::vector<float>> vs;
    for (int k = 0; k < 9; ++k) vs.push_back(random_vector(rng, n));
    // Runs through all counts from 0 to 9, so a kernel that takes vectors in groups also meets
    // incomplete groups.
    for (std::size_t count = 0; count <= vs.size(); ++count) {
      std::vector<const float*> ptrs;
      for (std::size_t k = 0; k < count; ++k) ptrs.push_back(vs[k].data());
      // Prefilled with -1, so a result the kernel fails to write shows up even at length 0, where
      // the right answer is 0.
      std::vector<float> out(count, -1.0f);
      dot_products(q, ptrs, out.data());
      for (std::size_t k = 0; k < count; ++k) {
        SCOPED_TRACE("length " + std::to_string(n) + ", " + std::to_string(count) + " vectors, vector " +
                     std::to_string(k));
        EXPECT_EQ(bits(out[k]), bits(ref_dot(q, vs[k])));
      }
    }
  }
}

TEST(DistanceKernels, IntegerValuedVectorsGiveExactSumsOnEveryBranch) {
  for (std::size_t n : {7u, 8u, 15u, 16u, 31u, 32u, 33u}) {
    std::vector<float> a(n), b(n);
    float dot = 0, squared = 0;
    // a runs through -2 to 2 and b through 1 to 3, so each term and each sum is a small whole
    // number that a float holds exactly. The order of additions then makes no difference, and a
    // plain running sum is a valid check.
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = static_cast<float>(i % 5) - 2.0f;
      b[i] = static_cast<float>(i % 3) + 1.0f;
      dot += a[i] * b[i];
      squared += (a[i] - b[i]) * (a[i] - b[i]);
    }
    SCOPED_TRACE("length " + std::to_string(n));
    EXPECT_EQ(dot_product(a, b), dot);
    EXPECT_EQ(squared_euclidean(a, b), squared);
  }
}

// score is the value the metric reports and distance the one where smaller means nearer: the
// negated score for the dot product, 1 minus the score for Cosine and Jaccard, and the score
// itself for Euclidean and Hamming.
struct SampleCase {
  DistanceMetric metric;
  std::vector<float> a;
  std::vector<float> b;
  float score;
  float distance;
};

TEST(DistanceKernels, SampleValuesOfEveryMetric) {
  // Hamming and Jaccard count an element as set when it is above 0.5. The two four-element samples
  // become 1010 and 1100: two places differ, one is set in both and three in either, which gives
  // Hamming 2 and Jaccard 1/3. Neither 0.5 itself nor NaN is set, so the last row compares two
  // empty sets, whose similarity is 1.
  const std::vector<SampleCase> cases = {
      {DistanceMetric::Cosine, {1, 2, 3}, {2, 4, 6}, 0.99999994f, 5.9604645e-8f},
      {DistanceMetric::Cosine, {1, 0}, {0, 1}, 0.0f, 1.0f},
      {DistanceMetric::Cosine, {0, 0}, {1, 1}, 0.0f, 1.0f},
      {DistanceMetric::Euclidean, {0, 0}, {3, 4}, 5.0f, 5.0f},
      {DistanceMetric::DotProduct, {1, 2, 3}, {4, 5, 6}, 32.0f, -32.0f},
      {DistanceMetric::Hamming, {0.6f, 0.4f, 0.9f, 0.5f}, {0.7f, 0.8f, 0.1f, 0.5f}, 2.0f, 2.0f},
      {DistanceMetric::Jaccard, {0.6f, 0.4f, 0.9f, 0.5f}, {0.7f, 0.8f, 0.1f, 0.5f}, 0.33333334f, 0.6666666f},
      {DistanceMetric::Jaccard, {0.1f, 0.5f, -3.0f}, {0.2f, 0.0f, NAN}, 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(metric_name(c.metric)));
    EXPECT_EQ(score(c.metric, c.a, c.b), c.score);
    EXPECT_EQ(distance(c.metric, c.a, c.b), c.distance);
  }
}

TEST(DistanceKernels, BinarisingCountsMatchAScalarCountOnLongVectors) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (std::size_t n : {1u, 3u, 4u, 5u, 17u, 33u, 384u}) {
    std::vector<float> a(n), b(n);
    std::uint64_t differ = 0, both = 0, either = 0;
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = u(rng);
      // Every seventh element is NaN, which fails the comparison with 0.5 and so must count as not
      // set.
      b[i] = i % 7 == 0 ? NAN : u(rng);
      const bool x = a[i] > 0.5f, y = b[i] > 0.5f;
      differ += x != y;
      both += x && y;
      either += x || y;
    }
    EXPECT_EQ(hamming_distance(a, b), static_cast<float>(differ));
    // With nothing set on either side the similarity is 1 by definition, which also avoids
    // dividing by zero.
    EXPECT_EQ(jaccard_similarity(a, b),
              either == 0 ? 1.0f : static_cast<float>(both) / static_cast<float>(either));
  }
}

TEST(DistanceKernels, ZeroNormAndNaN) {
  // Length 20 runs through the blocks of 8 as well as the single-term tail.
  const std::vector<float> zero(20, 0.0f);
  std::vector<float> one(20, 1.0f);
  EXPECT_EQ(score(DistanceMetric::Cosine, zero, one), 0.0f);
  EXPECT_EQ(distance(DistanceMetric::Cosine, zero, one), 1.0f);
  // A NaN norm is not equal to zero, so it gets past the zero check and must come out as NaN, not
  // as 0.
  one[3] = NAN;
  EXPECT_TRUE(std::isnan(score(DistanceMetric::Cosine, one, one)));
}

TEST(DistanceKernels, DifferentLengthsAreABrokenInvariant) {
  const std::vector<float> a{1, 2, 3};
  const std::vector<float> b{1, 2};
  for (DistanceMetric m : {DistanceMetric::Cosine, DistanceMetric::Euclidean, DistanceMetric::DotProduct,
                           DistanceMetric::Hamming, DistanceMetric::Jaccard}) {
    // Caught by hand because the message is checked too; the added failure covers the case that
    // nothing is thrown.
    try {
      score(m, a, b);
      ADD_FAILURE() << "no failure";
    } catch (const InvariantViolation& e) {
      EXPECT_NE(std::string(e.what()).find("Vector dimensions must match"), std::string::npos);
    }
    EXPECT_THROW(distance(m, a, b), InvariantViolation);
  }
}

}  // namespace
}  // namespace ombreldb
