#pragma once
// Compact codes of float vectors: 8-bit scalar quantization with the vector's own range, and 1 bit per element.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombreldb {

struct Sq8Vector {
  std::vector<std::uint8_t> codes;  // one per element, in element order
  float min = 0.0f;                 // smallest non-NaN element (+inf when every element is NaN)
  float max = 0.0f;                 // largest non-NaN element (−inf when every element is NaN)

  bool operator==(const Sq8Vector&) const = default;
};

struct BinaryVector {
  std::vector<std::uint8_t> bits;  // element i is bit (i mod 8) of byte i / 8, least significant first
  std::size_t dimension = 0;

  bool operator==(const BinaryVector&) const = default;
};

// Requires a non-empty vector (broken invariant "Cannot quantize empty vector" otherwise).
Sq8Vector quantize_sq8(std::span<const float> vector);
// Sets the bit of every element ≥ 0 (±0 included, NaN not). Requires a non-empty vector.
BinaryVector quantize_binary(std::span<const float> vector);

}  // namespace ombreldb
