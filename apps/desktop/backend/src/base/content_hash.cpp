/*
 * Hashes the text's bytes exactly as given, so texts differing only in white space or letter case
 * get different digests.
 */
#include "base/content_hash.hpp"

#include <openssl/sha.h>

namespace orvane {

std::string to_hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    // High half first: byte 0xa7 becomes "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string hash_content(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return to_hex(digest);
}

}  // namespace orvane
