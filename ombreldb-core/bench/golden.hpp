#pragma once
// A digest of the ids and score bits that the index returns on fixed data: the same data and seed must give the
// same results whatever is done to make the engine faster.

#include <cstdint>

namespace ombreldb::bench {

// The digest that the engine's results gave before any speed work; a change is a change of results.
inline constexpr std::uint64_t kGoldenDigest = 0x2654a8d8f8f8eb8full;

std::uint64_t search_results_digest();

}  // namespace ombreldb::bench
