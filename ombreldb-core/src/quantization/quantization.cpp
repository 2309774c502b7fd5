/*
 * Turns a float vector into a smaller code, either one byte or one bit per element. The byte form
 * first scans the whole vector for its lowest and highest values, then maps each element linearly
 * onto 0 to 255. The bit form keeps only the sign test. Both refuse an empty vector before
 * touching its elements.
 */
#include "quantization/quantization.hpp"

#include <cmath>
#include <limits>

#include "distance/invariant.hpp"

namespace ombreldb {

namespace {

void require_elements(std::span<const float> vector) {
  if (vector.empty()) broken_invariant("Cannot quantize empty vector");
}

// NaN elements fail both comparisons, so they never become the minimum or the maximum. Eight running
// minima and maxima let the compiler keep the pass in vector registers.
void find_range(std::span<const float> v, float& lowest, float& highest) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  float lo[8] = {inf, inf, inf, inf, inf, inf, inf, inf};
  float hi[8] = {-inf, -inf, -inf, -inf, -inf, -inf, -inf, -inf};
  std::size_t i = 0;
  for (; i + 8 <= v.size(); i += 8) {
    for (std::size_t j = 0; j < 8; ++j) {
      const float x = v[i + j];
      lo[j] = x < lo[j] ? x : lo[j];
      hi[j] = x > hi[j] ? x : hi[j];
    }
  }
  // The up to seven elements left over go into slot 0; for 10 elements, the last two.
  for (; i < v.size(); ++i) {
    lo[0] = v[i] < lo[0] ? v[i] : lo[0];
    hi[0] = v[i] > hi[0] ? v[i] : hi[0];
  }
  lowest = inf;
  highest = -inf;
  for (std::size_t j = 0; j < 8; ++j) {
    lowest = lo[j] < lowest ? lo[j] : lowest;
    highest = hi[j] > highest ? hi[j] : highest;
  }
}

inline std::uint8_t code_of(float x, float min, float scale) {
  const float scaled = std::round((x - min) * scale);  // halves away from zero
  // NaN and out-of-range values must be caught before the cast, which is undefined for them.
  if (std::isnan(scaled) || scaled <= 0.0f) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<std::uint8_t>(scaled);
}

}  // namespace

Sq8Vector quantize_sq8(std::span<const float> vector) {
  require_elements(vector);
  Sq8Vector out;
  find_range(vector, out.min, out.max);
  const float range = out.max - out.min;
  // Too small a spread would make the division blow up, so every element gets 128, NaN included.
  // An all-NaN vector also lands here, its range being -inf.
  if (range < std::numeric_limits<float>::epsilon()) {
    out.codes.assign(vector.size(), 128);
    return out;
  }
  // For {0, 0.5, 1} the scale is 255 and the codes are 0, 128 (127.5 rounded) and 255.
  const float scale = 255.0f / range;
  out.codes.resize(vector.size());
  std::size_t i = 0;
  for (; i + 4 <= vector.size(); i += 4) {
    for (std::size_t j = 0; j < 4; ++j) out.codes[i + j] = code_of(vector[i + j], out.min, scale);
  }
  for (; i < vector.size(); ++i) out.codes[i] = code_of(vector[i], out.min, scale);
  return out;
}

BinaryVector quantize_binary(std::span<const float> vector) {
  require_elements(vector);
  BinaryVector out;
  out.dimension = vector.size();
  // Rounds up to whole bytes: 10 elements take 2, and the six spare bits stay 0.
  out.bits.assign((vector.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (vector[i] >= 0.0f) out.bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return out;
}

}  // namespace ombreldb
