/*
 * Checks two ways of shrinking float vectors: one byte per element together with the value range,
 * and one bit per element packed eight to a byte. NaN, constant and empty input have fixed
 * outcomes that are pinned here.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "distance/invariant.hpp"
#include "quantization/quantization.hpp"

namespace ombreldb {
namespace {

struct Sq8Case {
  std::vector<float> input;
  std::vector<std::uint8_t> codes;
  float min;
  float max;
};

TEST(Quantization, Sq8Samples) {
  // The range maps linearly to 0 to 255, so 0.5 within 0 to 1 gives 127.5 and rounds to 128. A
  // constant vector has no range to divide by and gets the midpoint 128 throughout. NaN is left
  // out of the range and coded as 0.
  const std::vector<Sq8Case> cases = {
      {{0.0f, 1.0f, 0.5f}, {0, 255, 128}, 0.0f, 1.0f},
      {{2.0f, 2.0f, 2.0f}, {128, 128, 128}, 2.0f, 2.0f},
      {{1.0f, 1.0f + 5e-8f}, {128, 128}, 1.0f, 1.0f + 5e-8f},
      {{-1.0f, NAN, 1.0f}, {0, 0, 255}, -1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    const Sq8Vector q = quantize_sq8(c.input);
    EXPECT_EQ(q.codes, c.codes);
    EXPECT_EQ(q.min, c.min);
    EXPECT_EQ(q.max, c.max);
  }
}

TEST(Quantization, Sq8OfNaNOnlyIsMidpointWithInfiniteRange) {
  // No element can narrow the range, so min and max are still the infinities a search for them
  // starts from.
  const Sq8Vector q = quantize_sq8(std::vector<float>{NAN, NAN});
  EXPECT_EQ(q.codes, (std::vector<std::uint8_t>{128, 128}));
  EXPECT_EQ(q.min, INFINITY);
  EXPECT_EQ(q.max, -INFINITY);
}

TEST(Quantization, Sq8LongVectorRangeSpansAllLanes) {
  // 37 is not a multiple of four, and the maximum sits in the last element, outside any full group
  // of lanes.
  std::vector<float> v(37);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
  const Sq8Vector q = quantize_sq8(v);
  EXPECT_EQ(q.min, 0.0f);
  EXPECT_EQ(q.max, 36.0f);
  EXPECT_EQ(q.codes.front(), 0);
  EXPECT_EQ(q.codes.back(), 255);
  EXPECT_EQ(q.codes[18], 128);  // 18 × 255 / 36 = 127.5 rounds away from zero
}

TEST(Quantization, BinarySamples) {
  // A bit is set for values of zero or more, -0.0 included, but not for NaN, lowest bit first.
  // Elements 0, 2, 3, 5 and 7 give 1 + 4 + 8 + 32 + 128 = 0xAD; the ninth opens a second byte.
  const BinaryVector q = quantize_binary(std::vector<float>{0.5f, -0.5f, 0.0f, -0.0f, NAN, 3.0f, -2.0f, 1.0f, -1.0f});
  EXPECT_EQ(q.bits, (std::vector<std::uint8_t>{0xAD, 0x00}));
  EXPECT_EQ(q.dimension, 9u);
  EXPECT_EQ(quantize_binary(std::vector<float>(8, 1.0f)).bits.size(), 1u);
  EXPECT_EQ(quantize_binary(std::vector<float>(9, 1.0f)).bits, (std::vector<std::uint8_t>{0xFF, 0x01}));
}

TEST(Quantization, EmptyVectorIsABrokenInvariant) {
  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and could not share one list.
  for (auto quantize : {+[](std::span<const float> v) { quantize_sq8(v); },
                        +[](std::span<const float> v) { quantize_binary(v); }}) {
    try {
      quantize({});
      ADD_FAILURE() << "no failure";
    } catch (const InvariantViolation& e) {
      EXPECT_STREQ(e.what(), "Cannot quantize empty vector");
    }
  }
}

}  // namespace
}  // namespace ombreldb
